// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ClaimTimeoutOption.h"

#include <cctype>

std::optional<std::int64_t> ParseClaimTimeout(const std::string &AText)
{
  std::size_t digits = 0;
  while (digits < AText.size() && std::isdigit(static_cast<unsigned char>(AText[digits])))
    ++digits;
  // Ten digits are more than a century of seconds.
  if (digits == 0 || digits > 10)
    return std::nullopt;
  const std::string unit = AText.substr(digits);
  std::int64_t factor = 0;
  if (unit.empty() || unit == "s")
    factor = 1;
  else if (unit == "m")
    factor = 60;
  else if (unit == "h")
    factor = 3600;
  else
    return std::nullopt;
  const std::int64_t seconds = std::stoll(AText.substr(0, digits)) * factor;
  if (seconds < MinimumClaimTimeout)
    return std::nullopt;
  return seconds;
}
