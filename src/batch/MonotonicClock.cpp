// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/MonotonicClock.h"

#include <chrono>

std::int64_t TSteadyClock::NowMs() const
{
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}
