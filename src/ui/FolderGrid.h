// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The job rows on screen: a Qt table behind the grid operations the batch
// core uses (IJobGrid). Grid row 0 is the table's horizontal header and grid
// column 0 its vertical header, which draws the row numbers; so the data
// cell (column c, row r) is the table cell (r - 1, c - 1).
//
// Whole rows are selected, in several blocks (Ctrl+click adds a row and
// never removes one, Shift+click and dragging select a range). The cells
// are read-only. A right click opens the popup menu without touching the
// current row or the selection, so the menu's commands act on the rows the
// user had selected. Of the keyboard the grid takes the arrow and page keys
// only; Tab, Enter, Escape and the rest go to the window.

#include "batch/JobGrid.h"

#include <QTableWidget>

class QMenu;

class TFolderGrid : public QTableWidget, public IJobGrid {
  Q_OBJECT

public:
  // AColCount grid columns, the row-number column included.
  explicit TFolderGrid(int AColCount, QWidget *AParent = nullptr);

  int RowCount() const override;
  // Keeps the cells of the rows that stay; the current row stays when it
  // still exists and becomes the last row otherwise; the selection becomes
  // the current row alone (nothing with the header row alone).
  void SetRowCount(int ACount) override;
  QString Cells(int ACol, int ARow) const override;
  // Column 0 shows the row numbers, which are drawn, not stored: writes to
  // it are ignored. Row 0 holds the header texts.
  void SetCells(int ACol, int ARow, const QString &AText) override;
  void SetCellAlignment(int ACol, int ARow, TCellAlignment AAlignment) override;
  void Repaint() override;
  void RepaintCell(int ACol, int ARow) override;
  // A row out of range means the last row; making the current row current
  // again leaves the selection as it is.
  void MakeRowCurrent(int ARow) override;
  bool IsCellSelected(int ACol, int ARow) const override;

  int ColCount() const { return columnCount() + 1; }
  TCellAlignment CellAlignment(int ACol, int ARow) const;
  // The grid row holding the cursor; 0 when no data row does.
  int CurrentRow() const;
  // Replaces every selected block by the rows from the smaller to the larger
  // of the two (data rows only); the current row does not move.
  void SelectRows(int ATopRow, int ABottomRow);
  void SetPopupMenu(QMenu *AMenu) { FPopupMenu = AMenu; }
  void SetColWidth(int ACol, int AWidth);
  // The column width that shows a cell holding AText whole, as the cells
  // are drawn (font, style margins, the grid line).
  int WidthToShow(const QString &AText) const;
  // The column width that shows AText whole in the header row.
  int HeaderWidthToShow(const QString &AText) const;
  // A warning icon before the movie's name and AText as its tooltip; empty
  // text takes both away. A new name in the row takes them away too.
  void SetRowWarning(int ARow, const QString &AText);
  QString RowWarning(int ARow) const;
  // A note on one data cell (not the name's): AText as its tooltip, drawn
  // in the warning colour with AWarning; empty text takes it away. A new
  // text in the cell takes it away too: the note explained the old one.
  void SetCellNote(int ACol, int ARow, const QString &AText, bool AWarning);
  QString CellNote(int ACol, int ARow) const;
  bool CellWarns(int ACol, int ARow) const;
  void SetRowHeight(int AHeight);

protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &AIndex,
                                                       const QEvent *AEvent = nullptr) const override;
  void mousePressEvent(QMouseEvent *AEvent) override;
  void mouseReleaseEvent(QMouseEvent *AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *AEvent) override;
  void keyPressEvent(QKeyEvent *AEvent) override;
  void contextMenuEvent(QContextMenuEvent *AEvent) override;
  void focusInEvent(QFocusEvent *AEvent) override;

private:
  void CheckCell(int ACol, int ARow) const;
  QTableWidgetItem *HeaderItem(int ACol);
  QTableWidgetItem *CellItem(int ACol, int ARow);
  const QTableWidgetItem *FindItem(int ACol, int ARow) const;
  // Makes ARow current and the only selected row; row 0 clears both.
  void SelectOnlyRow(int ARow);

  QMenu *FPopupMenu = nullptr;
};
