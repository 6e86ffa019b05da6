// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Milliseconds from a clock that never goes back and does not wrap; the
// origin is arbitrary, only differences mean something.

#include <cstdint>

class IMonotonicClock {
public:
  virtual ~IMonotonicClock() = default;
  virtual std::int64_t NowMs() const = 0;
};

class TSteadyClock : public IMonotonicClock {
public:
  std::int64_t NowMs() const override;
};
