// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/TextTrim.h"

QString TrimControl(const QString &AText)
{
  qsizetype first = 0;
  qsizetype last = AText.size();
  while (first < last && AText.at(first).unicode() <= 32)
    ++first;
  while (last > first && AText.at(last - 1).unicode() <= 32)
    --last;
  return AText.mid(first, last - first);
}
