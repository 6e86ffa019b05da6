// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/SpeedWindow.h"

void TSpeedWindow::Start(std::int64_t ANowMs, std::int64_t APosition)
{
  FSamples.clear();
  FSamples.emplace_back(ANowMs, APosition);
}

void TSpeedWindow::Add(std::int64_t ANowMs, std::int64_t APosition)
{
  FSamples.emplace_back(ANowMs, APosition);
  // One sample at or before the window's start stays: the window is measured
  // over its whole length once it has one.
  while (FSamples.size() > 2 && FSamples[1].first <= ANowMs - FWindowMs)
    FSamples.pop_front();
}

std::optional<double> TSpeedWindow::BytesPerSecond() const
{
  if (FSamples.size() < 2)
    return std::nullopt;
  const auto &[firstMs, firstPosition] = FSamples.front();
  const auto &[lastMs, lastPosition] = FSamples.back();
  if (lastMs <= firstMs)
    return std::nullopt;
  return static_cast<double>(lastPosition - firstPosition) * 1000.0 / static_cast<double>(lastMs - firstMs);
}
