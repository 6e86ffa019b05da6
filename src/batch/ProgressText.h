// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The figures of a job row, with the locale's decimal separator and no
// digit grouping.

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

// "37.5%": APosition * 100 / ATotalSize with one decimal, rounded, but
// "100.0%" only for all of it.
QString PercentText(std::int64_t APosition, std::int64_t ATotalSize, const QLocale &ALocale);
// "45%": the whole percentage rounded, at most 99: the check after
// writing leaves the 100 to the done mark, which comes only once it has passed.
QString CheckPercentText(std::int64_t APosition, std::int64_t ATotal);
// Image size in GiB with two decimals.
QString SizeText(std::int64_t ATotalSize, const QLocale &ALocale);
// MiB per second, two decimals; empty without a speed (no time measured
// yet: nothing to divide by).
QString SpeedText(std::optional<double> ABytesPerSecond, const QLocale &ALocale);
// Whole seconds, rounded up: 0 ms -> 0, 1 ms and 1000 ms -> 1, 1001 ms -> 2.
std::int64_t ElapsedSeconds(std::int64_t AElapsedMs);
