// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --max-size SIZE: the largest image a command may make or serve.

#include "cli/CommandLine.h"

#include <cstdint>
#include <optional>

// The limit given with --max-size, nothing without it; throws EUsageError
// for a text that is no size and no disc.
std::optional<std::uint64_t> MaxSizeOption(const TParsedCommand &AParsed);
