// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --claim-timeout DURATION: seconds, or a number with s, m or h.

#include <cstdint>
#include <optional>
#include <string>

// The duration in seconds; nullopt for text that is none, or shorter than
// MinimumClaimTimeout: a holder beats at least three times within the
// timeout, once a second at the most, so that a live one is never stale.
constexpr std::int64_t MinimumClaimTimeout = 3;
std::optional<std::int64_t> ParseClaimTimeout(const std::string &AText);
