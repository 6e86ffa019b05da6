#pragma once

// Readable QString values in assertion messages.

#include <QString>

#include <ostream>

inline void PrintTo(const QString &AText, std::ostream *AOut)
{
  *AOut << '"' << AText.toStdString() << '"';
}
