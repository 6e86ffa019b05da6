#pragma once

// The arguments of `ostrail-cli batch`. Options that are not given stay
// unset, so that the stored settings of the window can fill them in.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TBatchArguments {
  std::optional<std::string> OutputFolder;
  std::optional<bool> SpaceToDot;
  std::optional<bool> CompleteBDMV;
  std::optional<bool> VolumeNameFromMovie;
  std::vector<std::string> ExcludePatterns;
  std::optional<bool> Verify;
  bool DryRun = false;
  bool KeepGoing = false;
  bool SkipExisting = false;
  bool Json = false;
  std::optional<std::int64_t> ClaimTimeout;
  bool Help = false;
  std::vector<std::string> Folders;
};

// Throws EUsageError naming the offending argument.
TBatchArguments ParseBatchArguments(int AArgc, char **AArgv);

extern const char *const BatchUsage;
