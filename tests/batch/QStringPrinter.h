// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readable QString values in assertion messages.

#include <QString>

#include <ostream>

inline void PrintTo(const QString &AText, std::ostream *AOut)
{
  *AOut << '"' << AText.toStdString() << '"';
}
