// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/SizeText.h"

#include <cstdio>

std::string SizeText(std::uint64_t ABytes)
{
  static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(ABytes);
  int unit = -1;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  if (unit < 0)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(ABytes));
  else
    std::snprintf(text, sizeof text, "%llu bytes (%.2f %s)", static_cast<unsigned long long>(ABytes), value,
                  units[unit]);
  return text;
}
