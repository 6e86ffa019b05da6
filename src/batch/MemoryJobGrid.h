// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Job rows kept in memory, with the row-count, current-row and selection
// rules of the window's grid, so that the batch behaves the same under the
// command line and under test as in the window.

#include "batch/JobGrid.h"
#include "batch/JobRow.h"

#include <utility>
#include <vector>

class TMemoryJobGrid : public IJobGrid {
public:
  explicit TMemoryJobGrid(int AColCount = JobRow::ColumnCount);

  int RowCount() const override;
  void SetRowCount(int ACount) override;
  QString Cells(int ACol, int ARow) const override;
  void SetCells(int ACol, int ARow, const QString &AText) override;
  void SetCellAlignment(int ACol, int ARow, TCellAlignment AAlignment) override;
  void Repaint() override;
  void RepaintCell(int ACol, int ARow) override;
  void MakeRowCurrent(int ARow) override;
  bool IsCellSelected(int ACol, int ARow) const override;

  TCellAlignment CellAlignment(int ACol, int ARow) const;
  int CurrentRow() const { return FCurrentRow; }
  // Replaces the selection by one block, as a plain click or drag does.
  void SelectRows(int ATopRow, int ABottomRow);
  // Adds a block, as a Ctrl+click does.
  void AddSelectedRows(int ATopRow, int ABottomRow);
  int RepaintCount() const { return FRepaintCount; }
  int CellRepaintCount() const { return FCellRepaintCount; }

private:
  struct TCell {
    QString Text;
    TCellAlignment Alignment = TCellAlignment::Left;
  };

  const TCell &CellAt(int ACol, int ARow) const;
  TCell &CellAt(int ACol, int ARow);
  void SelectCurrentRowOnly();

  int FColCount;
  std::vector<std::vector<TCell>> FRows;
  int FCurrentRow = 0;
  std::vector<std::pair<int, int>> FSelection; // blocks of whole rows, top <= bottom
  int FRepaintCount = 0;
  int FCellRepaintCount = 0;
};
