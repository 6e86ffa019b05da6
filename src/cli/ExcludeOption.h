// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --exclude takes the patterns the build and the check match paths against;
// every sub-command that takes it refuses a malformed one before any work.

#include <optional>
#include <string>
#include <vector>

// Why APatterns cannot be used, or nothing when every one of them can.
std::optional<std::string> ExcludePatternProblem(const std::vector<std::string> &APatterns);
