// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --claim-timeout DURATION: seconds, or a number with s, m or h.

#include <cstdint>
#include <optional>
#include <string>

// The duration in seconds; nullopt for text that is none, or not above 0.
std::optional<std::int64_t> ParseClaimTimeout(const std::string &AText);
