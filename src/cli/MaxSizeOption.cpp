// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/MaxSizeOption.h"

#include "image/DiscCapacity.h"

std::optional<std::uint64_t> MaxSizeOption(const TParsedCommand &AParsed)
{
  const auto value = AParsed.Value("max-size");
  if (!value)
    return std::nullopt;
  const auto bytes = ParseSizeLimit(*value);
  if (!bytes)
    throw EUsageError("--max-size takes " + SizeLimitForms() + ", not '" + *value + "'");
  return bytes;
}
