// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/BatchArguments.h"

#include "cli/ClaimTimeoutOption.h"
#include "cli/CommandTables.h"
#include "cli/MaxSizeOption.h"

TBatchArguments ParseBatchArguments(int AArgc, char **AArgv)
{
  const TParsedCommand parsed = ParseCommand(BatchCommandTable(), AArgc, AArgv);
  TBatchArguments result;
  result.Help = parsed.Help();
  if (result.Help)
    return result;
  result.OutputFolder = parsed.Value("output");
  result.SpaceToDot = parsed.LastOf("space-to-dot", "no-space-to-dot");
  result.CompleteBDMV = parsed.LastOf("complete-bdmv", "no-complete-bdmv");
  result.Verify = parsed.LastOf("verify", "no-verify");
  result.DryRun = parsed.IsSet("dry-run");
  result.KeepGoing = parsed.IsSet("keep-going");
  result.ShareSsif = !parsed.IsSet("no-share-ssif");
  result.Quiet = parsed.IsSet("quiet");
  result.SkipExisting = parsed.IsSet("skip-existing");
  result.Json = parsed.IsSet("json");
  if (const auto value = parsed.Value("claim-timeout")) {
    result.ClaimTimeout = ParseClaimTimeout(*value);
    if (!result.ClaimTimeout)
      throw EUsageError("--claim-timeout takes a duration of 3 seconds or more (600, 90s, 10m, 1h), not '" + *value + "'");
  }
  if (const auto value = parsed.Value("volume-name")) {
    if (*value != "auto" && *value != "BDAREA")
      throw EUsageError("--volume-name takes 'auto' or 'BDAREA' in a batch, not '" + *value + "'");
    result.VolumeNameFromMovie = *value == "auto";
  }
  result.MaxSize = MaxSizeOption(parsed);
  result.ExcludePatterns = parsed.Values("exclude");
  result.Folders = parsed.Positionals();
  if (result.Folders.empty())
    throw EUsageError("no FOLDER given");
  return result;
}
