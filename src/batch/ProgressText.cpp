// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ProgressText.h"

#include <algorithm>
#include <cmath>

namespace {

QString Fixed(double AValue, int ADecimals, QLocale ALocale)
{
  ALocale.setNumberOptions(ALocale.numberOptions() | QLocale::OmitGroupSeparator);
  return ALocale.toString(AValue, 'f', ADecimals);
}

constexpr double MiB = 1024.0 * 1024.0;

// APosition * AScale / ATotal rounded, within 0..AScale, and below AScale
// while APosition is: only the whole reads "100.0%".
std::int64_t RoundedShare(std::int64_t APosition, std::int64_t ATotal, std::int64_t AScale)
{
  if (ATotal <= 0 || APosition <= 0)
    return 0;
  if (APosition >= ATotal)
    return AScale;
  const auto scaled = static_cast<std::int64_t>(std::llround(static_cast<long double>(APosition) * AScale / ATotal));
  return std::min(scaled, AScale - 1);
}

} // namespace

QString PercentText(std::int64_t APosition, std::int64_t ATotalSize, const QLocale &ALocale)
{
  return Fixed(static_cast<double>(RoundedShare(APosition, ATotalSize, 1000)) / 10.0, 1, ALocale) + u'%';
}

QString CheckPercentText(std::int64_t APosition, std::int64_t ATotal)
{
  return QString::number(std::min<std::int64_t>(RoundedShare(APosition, ATotal, 100), 99)) + u'%';
}

QString SizeText(std::int64_t ATotalSize, const QLocale &ALocale)
{
  return Fixed(static_cast<double>(ATotalSize) / MiB / 1024.0, 2, ALocale);
}

QString SpeedText(std::optional<double> ABytesPerSecond, const QLocale &ALocale)
{
  if (!ABytesPerSecond)
    return QString();
  return Fixed(*ABytesPerSecond / MiB, 2, ALocale);
}

std::int64_t ElapsedSeconds(std::int64_t AElapsedMs)
{
  // A monotonic clock does not go back; a negative span is treated as none.
  return AElapsedMs <= 0 ? 0 : (AElapsedMs + 999) / 1000;
}
