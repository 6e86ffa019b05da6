// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Layout of a job row: row r (from 1) shows entry r - 1 of the batch list.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace JobRow {

constexpr int ColNumber = 0;  // drawn by the grid itself
constexpr int ColDone = 1;    // empty, the percentage while writing, DoneText when finished
constexpr int ColName = 2;    // the movie folder path
constexpr int ColSize = 3;    // image size in GiB
constexpr int ColSpeed = 4;   // MiB per elapsed second
constexpr int ColElapsed = 5; // whole seconds, rounded up
constexpr int ColDisc = 6;    // the smallest disc the image fits on
constexpr int ColumnCount = 7;

// The only mark of a finished job; the progress handler's own text for a
// complete image is "100.0%", which deliberately does not count as done.
inline const QString DoneText = QStringLiteral("100%");
// The done cell while the written image is verified, APercent the whole
// percentage checked ("校验45%": short enough for the done column), in the
// window's language.
inline QString CheckingText(const QString &APercent)
{
  return QCoreApplication::translate("JobRow", "校验%1").arg(APercent);
}
// The done cell of a movie whose image failed (the reason is the row's
// to show elsewhere); like any text but DoneText, it is redone by Start.
inline QString FailedText()
{
  return QCoreApplication::translate("JobRow", "失败");
}
// The widest texts the done column shows; which of them is widest
// depends on the language and the font.
inline QStringList WidestDoneTexts()
{
  return {CheckingText(QStringLiteral("99%")), FailedText(), QStringLiteral("100.0%")};
}

} // namespace JobRow
