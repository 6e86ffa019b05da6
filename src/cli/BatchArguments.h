// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The arguments of `ostrail-cli batch`. Options that are not given stay
// unset, so that the stored settings of the window can fill them in.

#include "cli/CommandLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TBatchArguments {
  std::optional<std::string> OutputFolder;
  std::optional<bool> SpaceToDot;
  std::optional<bool> CompleteBDMV;
  std::optional<bool> VolumeNameFromMovie;
  std::vector<std::string> ExcludePatterns;
  std::optional<bool> Verify;
  bool DryRun = false;
  bool KeepGoing = false;
  bool ShareSsif = true;
  bool Quiet = false;
  bool SkipExisting = false;
  bool Json = false;
  std::optional<std::int64_t> ClaimTimeout;
  std::optional<std::uint64_t> MaxSize;
  bool Help = false;
  std::vector<std::string> Folders;
};

// Throws EUsageError naming the offending argument.
TBatchArguments ParseBatchArguments(int AArgc, char **AArgv);
