// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderGrid.h"

#include "batch/JobRow.h"
#include "ui/UiMetrics.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

Qt::Alignment ToQtAlignment(TCellAlignment AAlignment)
{
  switch (AAlignment) {
  case TCellAlignment::Right:
    return Qt::AlignRight | Qt::AlignVCenter;
  case TCellAlignment::Center:
    return Qt::AlignHCenter | Qt::AlignVCenter;
  case TCellAlignment::Default:
  case TCellAlignment::Left:
    break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

TCellAlignment FromQtAlignment(int AAlignment)
{
  if (AAlignment & Qt::AlignRight)
    return TCellAlignment::Right;
  if (AAlignment & Qt::AlignHCenter)
    return TCellAlignment::Center;
  return TCellAlignment::Left;
}

// Rows are selected whole, so the focus frame of the one current cell would
// only clutter the row.
class TRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override
  {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    AOption->state &= ~QStyle::State_HasFocus;
  }
};

bool IsNavigationKey(int AKey)
{
  switch (AKey) {
  case Qt::Key_Up:
  case Qt::Key_Down:
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
    return true;
  default:
    return false;
  }
}

// The row numbers are the table's vertical header, which Qt gives no border
// to drag: its right edge becomes one, as the other columns' borders are.
class TRowNumberResizer : public QObject {
public:
  TRowNumberResizer(QHeaderView *AHeader, std::function<void(int)> ASetWidth)
      : QObject(AHeader), FHeader(AHeader), FSetWidth(std::move(ASetWidth))
  {
    FHeader->viewport()->setMouseTracking(true);
    FHeader->viewport()->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *, QEvent *AEvent) override
  {
    if (AEvent->type() != QEvent::MouseMove && AEvent->type() != QEvent::MouseButtonPress &&
        AEvent->type() != QEvent::MouseButtonRelease)
      return false;
    const auto *mouse = static_cast<QMouseEvent *>(AEvent);
    const int x = mouse->position().toPoint().x();
    const int globalX = mouse->globalPosition().toPoint().x();
    switch (AEvent->type()) {
    case QEvent::MouseMove:
      if (FDragging) {
        FSetWidth(std::max(1, FStartWidth + globalX - FStartX));
        return true;
      }
      if (NearEdge(x))
        FHeader->viewport()->setCursor(Qt::SplitHCursor);
      else
        FHeader->viewport()->unsetCursor();
      return false;
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton || !NearEdge(x))
        return false;
      FDragging = true;
      FStartX = globalX;
      FStartWidth = FHeader->width();
      return true;
    default:
      if (!FDragging)
        return false;
      FDragging = false;
      return true;
    }
  }

private:
  bool NearEdge(int AX) const { return AX >= FHeader->viewport()->width() - 4; }

  QHeaderView *FHeader;
  std::function<void(int)> FSetWidth;
  bool FDragging = false;
  int FStartX = 0;
  int FStartWidth = 0;
};

} // namespace

TFolderGrid::TFolderGrid(int AColCount, QWidget *AParent) : QTableWidget(0, AColCount - 1, AParent)
{
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setTabKeyNavigation(false);
  setCornerButtonEnabled(false);
  setWordWrap(false);
  setShowGrid(true);
  setItemDelegate(new TRowDelegate(this));
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  verticalHeader()->setSectionsClickable(false);
  verticalHeader()->setHighlightSections(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  new TRowNumberResizer(verticalHeader(), [this](int AWidth) {
    SetColWidth(0, AWidth);
    updateGeometries();
  });
  for (int col = 1; col < AColCount; ++col)
    HeaderItem(col);
}

int TFolderGrid::RowCount() const
{
  return rowCount() + 1;
}

void TFolderGrid::SetRowCount(int ACount)
{
  if (ACount < 1)
    throw std::invalid_argument("folder grid: row count " + std::to_string(ACount) + " leaves no header row");
  if (ACount == RowCount())
    return;
  const int current = CurrentRow();
  setRowCount(ACount - 1);
  SelectOnlyRow(std::min(current, ACount - 1));
}

QString TFolderGrid::Cells(int ACol, int ARow) const
{
  CheckCell(ACol, ARow);
  if (ACol == 0)
    return ARow == 0 ? QString() : QString::number(ARow);
  const QTableWidgetItem *item = FindItem(ACol, ARow);
  return item ? item->text() : QString();
}

void TFolderGrid::SetCells(int ACol, int ARow, const QString &AText)
{
  CheckCell(ACol, ARow);
  if (ACol == 0)
    return;
  QTableWidgetItem *item = ARow == 0 ? HeaderItem(ACol) : CellItem(ACol, ARow);
  if (item->text() == AText)
    return;
  item->setText(AText);
  // A warning belongs to the movie the row showed, a note to the text.
  if (ARow > 0 && !item->toolTip().isEmpty()) {
    if (ACol == JobRow::ColName)
      SetRowWarning(ARow, QString());
    else
      SetCellNote(ACol, ARow, QString(), false);
  }
}

void TFolderGrid::SetCellNote(int ACol, int ARow, const QString &AText, bool AWarning)
{
  CheckCell(ACol, ARow);
  if (ACol == 0 || ACol == JobRow::ColName || ARow == 0)
    return;
  QTableWidgetItem *item = CellItem(ACol, ARow);
  item->setToolTip(AText);
  if (AWarning && !AText.isEmpty())
    item->setForeground(QColor(Qt::red));
  else
    item->setData(Qt::ForegroundRole, QVariant());
}

QString TFolderGrid::CellNote(int ACol, int ARow) const
{
  CheckCell(ACol, ARow);
  const QTableWidgetItem *item = FindItem(ACol, ARow);
  return item ? item->toolTip() : QString();
}

bool TFolderGrid::CellWarns(int ACol, int ARow) const
{
  CheckCell(ACol, ARow);
  const QTableWidgetItem *item = FindItem(ACol, ARow);
  return item && item->data(Qt::ForegroundRole).isValid();
}

void TFolderGrid::SetRowWarning(int ARow, const QString &AText)
{
  CheckCell(JobRow::ColName, ARow);
  QTableWidgetItem *item = CellItem(JobRow::ColName, ARow);
  item->setIcon(AText.isEmpty() ? QIcon() : style()->standardIcon(QStyle::SP_MessageBoxWarning));
  item->setToolTip(AText);
}

QString TFolderGrid::RowWarning(int ARow) const
{
  CheckCell(JobRow::ColName, ARow);
  const QTableWidgetItem *item = FindItem(JobRow::ColName, ARow);
  return item ? item->toolTip() : QString();
}

void TFolderGrid::SetCellAlignment(int ACol, int ARow, TCellAlignment AAlignment)
{
  CheckCell(ACol, ARow);
  if (ACol == 0)
    return;
  QTableWidgetItem *item = ARow == 0 ? HeaderItem(ACol) : CellItem(ACol, ARow);
  const Qt::Alignment alignment = ToQtAlignment(AAlignment);
  if (item->textAlignment() != static_cast<int>(alignment))
    item->setTextAlignment(alignment);
}

TCellAlignment TFolderGrid::CellAlignment(int ACol, int ARow) const
{
  CheckCell(ACol, ARow);
  if (ACol == 0)
    return TCellAlignment::Center;
  const QTableWidgetItem *item = FindItem(ACol, ARow);
  return item ? FromQtAlignment(item->textAlignment()) : TCellAlignment::Left;
}

void TFolderGrid::Repaint()
{
  viewport()->update();
  horizontalHeader()->viewport()->update();
  verticalHeader()->viewport()->update();
}

void TFolderGrid::RepaintCell(int ACol, int ARow)
{
  if (ACol < 0 || ACol >= ColCount() || ARow < 0 || ARow >= RowCount())
    return;
  if (ARow == 0)
    horizontalHeader()->viewport()->update();
  else if (ACol == 0)
    verticalHeader()->viewport()->update();
  else
    viewport()->update(visualRect(model()->index(ARow - 1, ACol - 1)));
}

void TFolderGrid::MakeRowCurrent(int ARow)
{
  if (ARow < 0 || ARow >= RowCount())
    ARow = RowCount() - 1;
  if (ARow == CurrentRow())
    return;
  SelectOnlyRow(ARow);
  if (ARow > 0)
    scrollTo(currentIndex());
}

bool TFolderGrid::IsCellSelected(int ACol, int ARow) const
{
  if (ACol < 0 || ACol >= ColCount() || ARow < 1 || ARow >= RowCount())
    return false;
  // Blocks cover whole rows, the row-number column included.
  return selectionModel()->isSelected(model()->index(ARow - 1, std::max(ACol - 1, 0)));
}

int TFolderGrid::CurrentRow() const
{
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() + 1 : 0;
}

void TFolderGrid::SelectRows(int ATopRow, int ABottomRow)
{
  const int top = std::max(std::min(ATopRow, ABottomRow), 1);
  const int bottom = std::min(std::max(ATopRow, ABottomRow), RowCount() - 1);
  if (top > bottom) {
    selectionModel()->clearSelection();
    return;
  }
  const QItemSelection rows(model()->index(top - 1, 0), model()->index(bottom - 1, columnCount() - 1));
  selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
}

int TFolderGrid::WidthToShow(const QString &AText) const
{
  // What the item delegate asks of the style for such a cell.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.text = AText;
  option.features |= QStyleOptionViewItem::HasDisplay;
  return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width() + (showGrid() ? 1 : 0);
}

int TFolderGrid::HeaderWidthToShow(const QString &AText) const
{
  // What the header asks of the style for a section's contents.
  const QHeaderView *header = horizontalHeader();
  QStyleOptionHeader option;
  option.initFrom(header);
  option.text = AText;
  option.fontMetrics = header->fontMetrics();
  return style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width();
}

void TFolderGrid::SetColWidth(int ACol, int AWidth)
{
  if (ACol == 0)
    verticalHeader()->setMinimumWidth(AWidth); // grows for longer row numbers
  else
    setColumnWidth(ACol - 1, AWidth);
}

void TFolderGrid::SetRowHeight(int AHeight)
{
  verticalHeader()->setMinimumSectionSize(std::min(AHeight, verticalHeader()->minimumSectionSize()));
  verticalHeader()->setDefaultSectionSize(AHeight);
  horizontalHeader()->setFixedHeight(AHeight);
}

QItemSelectionModel::SelectionFlags TFolderGrid::selectionCommand(const QModelIndex &AIndex,
                                                                  const QEvent *AEvent) const
{
  QItemSelectionModel::SelectionFlags command = QTableWidget::selectionCommand(AIndex, AEvent);
  // Ctrl+click and Ctrl+drag add rows; they never take a selected row out.
  if (command.testFlag(QItemSelectionModel::Toggle)) {
    command &= ~QItemSelectionModel::SelectionFlags(QItemSelectionModel::Toggle);
    command |= QItemSelectionModel::Select;
  }
  return command;
}

void TFolderGrid::mousePressEvent(QMouseEvent *AEvent)
{
  if (AEvent->button() != Qt::LeftButton) {
    // The popup menu comes with the context-menu event; the rows stay as they are.
    AEvent->accept();
    return;
  }
  QTableWidget::mousePressEvent(AEvent);
}

void TFolderGrid::mouseReleaseEvent(QMouseEvent *AEvent)
{
  if (AEvent->button() != Qt::LeftButton) {
    AEvent->accept();
    return;
  }
  QTableWidget::mouseReleaseEvent(AEvent);
}

void TFolderGrid::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
  if (AEvent->button() != Qt::LeftButton) {
    AEvent->accept();
    return;
  }
  QTableWidget::mouseDoubleClickEvent(AEvent);
}

void TFolderGrid::keyPressEvent(QKeyEvent *AEvent)
{
  if (IsNavigationKey(AEvent->key())) {
    QTableWidget::keyPressEvent(AEvent);
    return;
  }
  // Typing searches nothing and edits nothing: the window gets the key.
  AEvent->ignore();
}

void TFolderGrid::contextMenuEvent(QContextMenuEvent *AEvent)
{
  if (FPopupMenu == nullptr) {
    AEvent->ignore();
    return;
  }
  FPopupMenu->exec(AEvent->globalPos());
  AEvent->accept();
}

void TFolderGrid::focusInEvent(QFocusEvent *AEvent)
{
  const int before = CurrentRow();
  QTableWidget::focusInEvent(AEvent);
  // Tabbing into the grid may give it a current row; that row is then also
  // the selection, as for every other way a row becomes current.
  if (before == 0 && CurrentRow() != 0 && !selectionModel()->hasSelection())
    selectionModel()->select(currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TFolderGrid::CheckCell(int ACol, int ARow) const
{
  if (ACol < 0 || ACol >= ColCount() || ARow < 0 || ARow >= RowCount())
    throw std::out_of_range("folder grid: no cell at column " + std::to_string(ACol) + ", row " +
                            std::to_string(ARow));
}

QTableWidgetItem *TFolderGrid::HeaderItem(int ACol)
{
  QTableWidgetItem *item = horizontalHeaderItem(ACol - 1);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    item->setTextAlignment(ToQtAlignment(TCellAlignment::Left));
    setHorizontalHeaderItem(ACol - 1, item);
  }
  return item;
}

QTableWidgetItem *TFolderGrid::CellItem(int ACol, int ARow)
{
  QTableWidgetItem *cell = item(ARow - 1, ACol - 1);
  if (cell == nullptr) {
    cell = new QTableWidgetItem();
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    cell->setTextAlignment(ToQtAlignment(TCellAlignment::Left));
    setItem(ARow - 1, ACol - 1, cell);
  }
  return cell;
}

const QTableWidgetItem *TFolderGrid::FindItem(int ACol, int ARow) const
{
  return ARow == 0 ? horizontalHeaderItem(ACol - 1) : item(ARow - 1, ACol - 1);
}

void TFolderGrid::SelectOnlyRow(int ARow)
{
  if (ARow < 1) {
    selectionModel()->clear();
    return;
  }
  const int column = std::max(currentIndex().column(), 0);
  selectionModel()->setCurrentIndex(model()->index(ARow - 1, column),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
