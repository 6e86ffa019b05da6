// SPDX-License-Identifier: GPL-3.0-or-later
#include "QStringPrinter.h"
#include "UiTestSupport.h"
#include "ui/FolderGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <stdexcept>

namespace {

class FolderGridTest : public ::testing::Test {
protected:
  FolderGridTest()
  {
    FGrid.resize(600, 300);
    FGrid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&FGrid));
  }

  // ACount rows with "r<row>c<col>" in every cell of columns 1 to 5.
  void Fill(int ACount)
  {
    FGrid.SetRowCount(ACount);
    for (int row = 1; row < ACount; ++row)
      for (int col = 1; col < FGrid.ColCount(); ++col)
        FGrid.SetCells(col, row, QStringLiteral("r%1c%2").arg(row).arg(col));
  }
  std::vector<int> SelectedRows() const
  {
    std::vector<int> rows;
    for (int row = 0; row < FGrid.RowCount(); ++row)
      if (FGrid.IsCellSelected(2, row))
        rows.push_back(row);
    return rows;
  }
  QPoint RowPoint(int ARow) const
  {
    return FGrid.visualRect(FGrid.model()->index(ARow - 1, 1)).center();
  }
  void ClickRow(int ARow, Qt::KeyboardModifiers AModifiers = {}, Qt::MouseButton AButton = Qt::LeftButton)
  {
    QTest::mouseClick(FGrid.viewport(), AButton, AModifiers, RowPoint(ARow));
  }
  // Sends AKey to the grid; true when the grid took it.
  bool GridTakes(int AKey, const QString &AText = {})
  {
    QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier, AText);
    QApplication::sendEvent(&FGrid, &press);
    return press.isAccepted();
  }

  TFolderGrid FGrid{6};
};

TEST_F(FolderGridTest, SetRowCountKeepsCellsAndMovesTheCurrentRowOnlyWhenItsRowGoes)
{
  Fill(5);
  FGrid.MakeRowCurrent(4);
  FGrid.SelectRows(1, 4);

  FGrid.SetRowCount(5);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1, 2, 3, 4})) << "the same count changes nothing";

  FGrid.SetRowCount(3);
  EXPECT_EQ(FGrid.CurrentRow(), 2);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2}));
  EXPECT_EQ(FGrid.Cells(3, 2), QStringLiteral("r2c3"));
  EXPECT_EQ(FGrid.Cells(5, 1), QStringLiteral("r1c5"));

  FGrid.SetRowCount(5);
  EXPECT_EQ(FGrid.CurrentRow(), 2);
  EXPECT_EQ(FGrid.Cells(3, 2), QStringLiteral("r2c3"));
  EXPECT_EQ(FGrid.Cells(3, 4), QString());
  EXPECT_EQ(FGrid.CellAlignment(3, 4), TCellAlignment::Left);

  FGrid.SetRowCount(1);
  EXPECT_EQ(FGrid.RowCount(), 1);
  EXPECT_EQ(FGrid.CurrentRow(), 0);
  EXPECT_TRUE(SelectedRows().empty());
  EXPECT_THROW(FGrid.SetRowCount(0), std::invalid_argument);
}

TEST_F(FolderGridTest, MakeRowCurrentTakesTheLastRowForOneOutOfRangeAndKeepsASelectionOfTheCurrentRow)
{
  Fill(4);
  FGrid.MakeRowCurrent(9);
  EXPECT_EQ(FGrid.CurrentRow(), 3);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{3}));

  FGrid.SelectRows(3, 1);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1, 2, 3})) << "select rows 3 to 1";
  FGrid.MakeRowCurrent(3);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1, 2, 3})) << "the current row made current again";

  FGrid.MakeRowCurrent(1);
  EXPECT_EQ(FGrid.CurrentRow(), 1);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1}));
  FGrid.MakeRowCurrent(-1);
  EXPECT_EQ(FGrid.CurrentRow(), 3);
}

TEST_F(FolderGridTest, CellsAreAddressedWithTheHeaderAsRowZeroAndRowNumbersAsColumnZero)
{
  Fill(4);
  FGrid.SetCells(2, 0, QStringLiteral("名称"));
  FGrid.SetCellAlignment(2, 0, TCellAlignment::Center);
  FGrid.SetCellAlignment(3, 2, TCellAlignment::Right);

  EXPECT_EQ(FGrid.horizontalHeaderItem(1)->text(), QStringLiteral("名称"));
  EXPECT_EQ(FGrid.CellAlignment(2, 0), TCellAlignment::Center);
  EXPECT_EQ(FGrid.item(1, 2)->text(), QStringLiteral("r2c3"));
  EXPECT_EQ(FGrid.CellAlignment(3, 2), TCellAlignment::Right);
  EXPECT_EQ(FGrid.Cells(0, 3), QStringLiteral("3"));
  EXPECT_EQ(FGrid.model()->headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
  EXPECT_THROW(FGrid.Cells(6, 1), std::out_of_range);
  EXPECT_THROW(FGrid.SetCells(1, 4, QStringLiteral("x")), std::out_of_range);
  // Repainting a cell past the last column or row does nothing.
  EXPECT_NO_THROW(FGrid.RepaintCell(5, 7));
  EXPECT_NO_THROW(FGrid.RepaintCell(6, 1));
}

TEST_F(FolderGridTest, ClicksSelectWholeRowsAndCtrlAddsRowsWithoutTakingAnyOut)
{
  Fill(6);
  ClickRow(2);
  EXPECT_EQ(FGrid.CurrentRow(), 2);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2}));

  ClickRow(4, Qt::ControlModifier);
  EXPECT_EQ(FGrid.CurrentRow(), 4);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2, 4}));
  EXPECT_FALSE(FGrid.IsCellSelected(2, 3));

  ClickRow(2, Qt::ControlModifier);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2, 4})) << "Ctrl+click on a selected row keeps it";

  ClickRow(5, Qt::ShiftModifier);
  EXPECT_EQ(FGrid.CurrentRow(), 5);
  EXPECT_TRUE(FGrid.IsCellSelected(2, 5));

  ClickRow(3);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{3})) << "a plain click selects its row alone";
}

TEST_F(FolderGridTest, DraggingSelectsTheRowsPassed)
{
  Fill(6);
  QTest::mousePress(FGrid.viewport(), Qt::LeftButton, {}, RowPoint(1));
  QTest::mouseMove(FGrid.viewport(), RowPoint(2));
  QTest::mouseMove(FGrid.viewport(), RowPoint(4));
  QTest::mouseRelease(FGrid.viewport(), Qt::LeftButton, {}, RowPoint(4));
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(FolderGridTest, ARightClickOpensThePopupMenuAndLeavesCurrentRowAndSelection)
{
  Fill(6);
  QMenu menu;
  menu.addAction(QStringLiteral("移去BDMV电影"));
  FGrid.SetPopupMenu(&menu);
  ClickRow(2);
  ClickRow(4, Qt::ControlModifier);

  bool menuShown = false;
  Post([&] {
    menuShown = menu.isVisible();
    menu.close();
  });
  ClickRow(5, {}, Qt::RightButton);
  QContextMenuEvent context(QContextMenuEvent::Mouse, RowPoint(5), FGrid.viewport()->mapToGlobal(RowPoint(5)));
  QApplication::sendEvent(FGrid.viewport(), &context);

  EXPECT_TRUE(menuShown);
  EXPECT_EQ(FGrid.CurrentRow(), 4);
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2, 4}));
}

TEST_F(FolderGridTest, HeadersSelectNothingAndCellsCannotBeEdited)
{
  Fill(4);
  ClickRow(2);
  QTest::mouseClick(FGrid.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
  QTest::mouseClick(FGrid.verticalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, RowPoint(3).y()));
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2}));

  QTest::mouseDClick(FGrid.viewport(), Qt::LeftButton, {}, RowPoint(2));
  EXPECT_EQ(FGrid.viewport()->findChild<QLineEdit *>(), nullptr) << "no editor opened";
  EXPECT_EQ(FGrid.Cells(2, 2), QStringLiteral("r2c2"));
  for (int col = 0; col < FGrid.columnCount(); ++col)
    EXPECT_EQ(FGrid.horizontalHeader()->sectionResizeMode(col), QHeaderView::Interactive) << "widths can be dragged";
}

TEST_F(FolderGridTest, TheGridTakesArrowAndPageKeysOnly)
{
  Fill(6);
  FGrid.SetCells(1, 4, QStringLiteral("x"));
  FGrid.setFocus();
  FGrid.MakeRowCurrent(1);

  EXPECT_TRUE(GridTakes(Qt::Key_Down));
  EXPECT_EQ(FGrid.CurrentRow(), 2);
  EXPECT_TRUE(GridTakes(Qt::Key_PageDown));
  EXPECT_EQ(FGrid.CurrentRow(), 5);
  EXPECT_TRUE(GridTakes(Qt::Key_Up));
  EXPECT_EQ(FGrid.CurrentRow(), 4);

  FGrid.MakeRowCurrent(1);
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Home, Qt::Key_Space})
    EXPECT_FALSE(GridTakes(key)) << key;
  // Typing does not search the rows.
  EXPECT_FALSE(GridTakes(Qt::Key_X, QStringLiteral("x")));
  EXPECT_EQ(FGrid.CurrentRow(), 1);
}

TEST_F(FolderGridTest, TheRowNumberColumnIsWidenedByDraggingItsBorder)
{
  Fill(5);
  QWidget *numbers = FGrid.verticalHeader()->viewport();
  const int before = FGrid.verticalHeader()->width();
  const QPoint border(numbers->width() - 2, 10);

  QTest::mousePress(numbers, Qt::LeftButton, Qt::NoModifier, border);
  QMouseEvent move(QEvent::MouseMove, QPointF(border + QPoint(40, 0)), numbers->mapToGlobal(QPointF(border + QPoint(40, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(numbers, &move);
  QTest::mouseRelease(numbers, Qt::LeftButton, Qt::NoModifier, border + QPoint(40, 0));

  EXPECT_EQ(FGrid.verticalHeader()->width(), before + 40);
  EXPECT_EQ(FGrid.viewport()->mapTo(&FGrid, QPoint()).x(), FGrid.verticalHeader()->mapTo(&FGrid, QPoint()).x() + before + 40)
      << "the cells moved over";
  EXPECT_EQ(FGrid.Cells(2, 1), QStringLiteral("r1c2")) << "no cell was touched";
}

} // namespace
