// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How late a 10 ms timer on the UI thread fires: the longest time an event
// (a repaint, a click, a desktop's ping) waits for the window.

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

constexpr int ProbeMs = 10;

struct TLateness {
  std::vector<qint64> Samples;
  void Add(qint64 AGapMs) { Samples.push_back(std::max<qint64>(0, AGapMs - ProbeMs)); }
  qint64 Percentile(double AFraction)
  {
    if (Samples.empty())
      return 0;
    std::sort(Samples.begin(), Samples.end());
    return Samples[std::min(Samples.size() - 1, static_cast<std::size_t>(AFraction * Samples.size()))];
  }
  void Print(const char *AName)
  {
    std::printf("%-10s ticks %6zu  median %4lld ms  p99 %5lld ms  worst %5lld ms\n", AName, Samples.size(),
                static_cast<long long>(Percentile(0.5)), static_cast<long long>(Percentile(0.99)),
                static_cast<long long>(Percentile(1.0)));
  }
};
