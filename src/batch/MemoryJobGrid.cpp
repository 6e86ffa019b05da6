// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/MemoryJobGrid.h"

#include <algorithm>
#include <stdexcept>
#include <string>

TMemoryJobGrid::TMemoryJobGrid(int AColCount)
    : FColCount(AColCount), FRows(1, std::vector<TCell>(AColCount))
{
}

int TMemoryJobGrid::RowCount() const
{
  return static_cast<int>(FRows.size());
}

void TMemoryJobGrid::SetRowCount(int ACount)
{
  if (ACount < 1)
    throw std::invalid_argument("job grid: row count " + std::to_string(ACount) + " leaves no header row");
  if (ACount == RowCount())
    return;
  FRows.resize(ACount, std::vector<TCell>(FColCount));
  FCurrentRow = std::min(FCurrentRow, ACount - 1);
  SelectCurrentRowOnly();
}

QString TMemoryJobGrid::Cells(int ACol, int ARow) const
{
  return CellAt(ACol, ARow).Text;
}

void TMemoryJobGrid::SetCells(int ACol, int ARow, const QString &AText)
{
  CellAt(ACol, ARow).Text = AText;
}

void TMemoryJobGrid::SetCellAlignment(int ACol, int ARow, TCellAlignment AAlignment)
{
  CellAt(ACol, ARow).Alignment = AAlignment;
}

TCellAlignment TMemoryJobGrid::CellAlignment(int ACol, int ARow) const
{
  return CellAt(ACol, ARow).Alignment;
}

void TMemoryJobGrid::Repaint()
{
  ++FRepaintCount;
}

void TMemoryJobGrid::RepaintCell(int ACol, int ARow)
{
  if (ACol >= 0 && ACol < FColCount && ARow >= 0 && ARow < RowCount())
    ++FCellRepaintCount;
}

void TMemoryJobGrid::MakeRowCurrent(int ARow)
{
  if (ARow < 0 || ARow >= RowCount())
    ARow = RowCount() - 1;
  if (ARow == FCurrentRow)
    return;
  FCurrentRow = ARow;
  SelectCurrentRowOnly();
}

bool TMemoryJobGrid::IsCellSelected(int ACol, int ARow) const
{
  if (ACol < 0 || ACol >= FColCount)
    return false;
  return std::any_of(FSelection.begin(), FSelection.end(),
                     [ARow](const auto &ABlock) { return ARow >= ABlock.first && ARow <= ABlock.second; });
}

void TMemoryJobGrid::SelectRows(int ATopRow, int ABottomRow)
{
  FSelection.clear();
  AddSelectedRows(ATopRow, ABottomRow);
}

void TMemoryJobGrid::AddSelectedRows(int ATopRow, int ABottomRow)
{
  FSelection.emplace_back(std::min(ATopRow, ABottomRow), std::max(ATopRow, ABottomRow));
}

const TMemoryJobGrid::TCell &TMemoryJobGrid::CellAt(int ACol, int ARow) const
{
  if (ACol < 0 || ACol >= FColCount || ARow < 0 || ARow >= RowCount())
    throw std::out_of_range("job grid: no cell at column " + std::to_string(ACol) + ", row " +
                            std::to_string(ARow));
  return FRows[ARow][ACol];
}

TMemoryJobGrid::TCell &TMemoryJobGrid::CellAt(int ACol, int ARow)
{
  return const_cast<TCell &>(std::as_const(*this).CellAt(ACol, ARow));
}

void TMemoryJobGrid::SelectCurrentRowOnly()
{
  FSelection.clear();
  // The header row cannot be selected.
  if (FCurrentRow >= 1)
    FSelection.emplace_back(FCurrentRow, FCurrentRow);
}
