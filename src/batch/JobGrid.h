// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The job rows as the batch sees them: a grid of text cells addressed by
// column and row (both from 0), row 0 being the header row. The window's
// table adapter and the in-memory table of the command line implement it.

#include <QString>

enum class TCellAlignment { Default, Left, Right, Center };

class IJobGrid {
public:
  virtual ~IJobGrid() = default;

  // Rows including the header row.
  virtual int RowCount() const = 0;
  // Keeps the cells of the rows that stay; new rows start empty and left-aligned.
  virtual void SetRowCount(int ACount) = 0;
  virtual QString Cells(int ACol, int ARow) const = 0;
  // Writing a cell need not show it: callers ask for a repaint.
  virtual void SetCells(int ACol, int ARow, const QString &AText) = 0;
  virtual void SetCellAlignment(int ACol, int ARow, TCellAlignment AAlignment) = 0;
  virtual void Repaint() = 0;
  // Does nothing for a cell beyond the last column or row.
  virtual void RepaintCell(int ACol, int ARow) = 0;
  // A row out of range means the last row; the selection becomes that row alone.
  virtual void MakeRowCurrent(int ARow) = 0;
  virtual bool IsCellSelected(int ACol, int ARow) const = 0;
};
