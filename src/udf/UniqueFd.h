// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A descriptor closed on every way out, whatever opened it. A negative
// value holds nothing, so a failed open can be kept and tested with Get().

#include <unistd.h>

class TUniqueFd {
public:
  explicit TUniqueFd(int AFd = -1) noexcept : FFd(AFd) {}
  ~TUniqueFd()
  {
    if (FFd >= 0)
      close(FFd);
  }
  TUniqueFd(const TUniqueFd &) = delete;
  TUniqueFd &operator=(const TUniqueFd &) = delete;

  int Get() const noexcept { return FFd; }

private:
  int FFd;
};
