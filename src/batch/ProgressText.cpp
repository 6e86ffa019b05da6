// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ProgressText.h"

namespace {

QString Fixed(double AValue, int ADecimals, QLocale ALocale)
{
  ALocale.setNumberOptions(ALocale.numberOptions() | QLocale::OmitGroupSeparator);
  return ALocale.toString(AValue, 'f', ADecimals);
}

constexpr double MiB = 1024.0 * 1024.0;

} // namespace

QString PercentText(std::int64_t APosition, std::int64_t ATotalSize, const QLocale &ALocale)
{
  const double percent = ATotalSize > 0 ? static_cast<double>(APosition * 100) / static_cast<double>(ATotalSize) : 0.0;
  return Fixed(percent, 1, ALocale) + u'%';
}

QString SizeText(std::int64_t ATotalSize, const QLocale &ALocale)
{
  return Fixed(static_cast<double>(ATotalSize) / MiB / 1024.0, 2, ALocale);
}

QString SpeedText(std::int64_t APosition, std::int64_t AElapsedSeconds, const QLocale &ALocale)
{
  if (AElapsedSeconds <= 0)
    return QString();
  return Fixed(static_cast<double>(APosition) / MiB / static_cast<double>(AElapsedSeconds), 2, ALocale);
}

std::int64_t ElapsedSeconds(std::int64_t AElapsedMs)
{
  // A monotonic clock does not go back; a negative span is treated as none.
  return AElapsedMs <= 0 ? 0 : (AElapsedMs + 999) / 1000;
}
