// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A speed measured over the last seconds (a moving window): what a person
// watching a copy expects, following the disk as it speeds up or slows
// down, and never divided by a whole second counted up from a fraction.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

class TSpeedWindow {
public:
  static constexpr std::int64_t DefaultWindowMs = 10'000;

  explicit TSpeedWindow(std::int64_t AWindowMs = DefaultWindowMs) : FWindowMs(AWindowMs) {}

  // Starts over: APosition bytes done at ANowMs (a clock's milliseconds).
  void Start(std::int64_t ANowMs, std::int64_t APosition = 0);
  // APosition bytes done at ANowMs; positions never go back.
  void Add(std::int64_t ANowMs, std::int64_t APosition);
  // Bytes per second over the window that ends at the latest sample:
  // from the oldest sample still inside it (or the last one before it);
  // nothing while no time has passed.
  std::optional<double> BytesPerSecond() const;

private:
  std::int64_t FWindowMs;
  std::deque<std::pair<std::int64_t, std::int64_t>> FSamples; // (ms, position)
};
