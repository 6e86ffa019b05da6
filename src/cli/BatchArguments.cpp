#include "cli/BatchArguments.h"

#include "cli/ClaimTimeoutOption.h"

#include <cstring>

const char *const BatchUsage =
    "Usage: ostrail-cli batch [-o OUTDIR] [--space-to-dot | --no-space-to-dot]\n"
    "                         [--complete-bdmv | --no-complete-bdmv] [--keep-going]\n"
    "                         [--volume-name auto|BDAREA] [--exclude PATTERN]...\n"
    "                         [--verify | --no-verify] [--dry-run] [--skip-existing]\n"
    "                         [--claim-timeout DURATION] [--json] FOLDER...\n"
    "Searches every FOLDER for movie folders (folders holding BDMV) and writes one\n"
    "UDF 2.50 image per movie into OUTDIR. Options not given take the values the\n"
    "Ostrail window stored (output folder, space-to-dot, BDMV completion, volume\n"
    "name, verification). With --verify every image is checked against its movie\n"
    "folder (as in 'ostrail-cli verify') before it takes its name.\n"
    "--volume-name auto labels each image after its disc's title (else its\n"
    "folder's name); BDAREA labels every image BDAREA.\n"
    "--exclude leaves out of every image what PATTERN matches, relative to the\n"
    "movie folder and letter case aside: a name at any depth (AACS, *.txt) or,\n"
    "with '/', a whole path (BDMV/JAR/*).\n"
    "A failed movie ends the run, unless --keep-going is given: then the run goes\n"
    "on with the next movie, and the summary and exit status say what failed.\n"
    "Any number of batches may run over the same movies into the same OUTDIR, on\n"
    "one machine or many: each image is claimed before it is built, and a movie\n"
    "whose image another live worker is building is skipped. A claim whose worker\n"
    "is gone (or silent for --claim-timeout, default 10m; s, m, h) is taken over.\n"
    "--skip-existing keeps images that stand complete under their names, unless\n"
    "older than their movie folder; with --verify a kept image is checked instead,\n"
    "and built again only when the check fails.\n"
    "--json reports every event as one JSON object per line on stdout (see the\n"
    "README) and shows no progress on stderr.\n";

namespace {

bool TakeValue(const std::string &AArgument, const char *AName, int &AIndex, int AArgc, char **AArgv,
               std::optional<std::string> &AValue)
{
  const std::string name = AName;
  if (AArgument == name) {
    if (AIndex + 1 >= AArgc)
      throw EUsageError(name + (name == "-o" || name == "--output" ? " needs a folder" : " needs a value"));
    AValue = AArgv[++AIndex];
    return true;
  }
  if (name.size() > 2 && AArgument.rfind(name + "=", 0) == 0) {
    AValue = AArgument.substr(name.size() + 1);
    return true;
  }
  return false;
}

bool TakeFlag(const std::string &AArgument, TBatchArguments &AResult)
{
  if (AArgument == "--space-to-dot")
    AResult.SpaceToDot = true;
  else if (AArgument == "--no-space-to-dot")
    AResult.SpaceToDot = false;
  else if (AArgument == "--complete-bdmv")
    AResult.CompleteBDMV = true;
  else if (AArgument == "--no-complete-bdmv")
    AResult.CompleteBDMV = false;
  else if (AArgument == "--verify")
    AResult.Verify = true;
  else if (AArgument == "--no-verify")
    AResult.Verify = false;
  else if (AArgument == "--dry-run")
    AResult.DryRun = true;
  else if (AArgument == "--keep-going")
    AResult.KeepGoing = true;
  else if (AArgument == "--skip-existing")
    AResult.SkipExisting = true;
  else if (AArgument == "--json")
    AResult.Json = true;
  else if (AArgument == "-h" || AArgument == "--help")
    AResult.Help = true;
  else
    return false;
  return true;
}

} // namespace

TBatchArguments ParseBatchArguments(int AArgc, char **AArgv)
{
  TBatchArguments result;
  for (int i = 0; i < AArgc; ++i) {
    const std::string argument = AArgv[i];
    if (argument == "--") {
      result.Folders.insert(result.Folders.end(), AArgv + i + 1, AArgv + AArgc);
      break;
    }
    if (TakeValue(argument, "-o", i, AArgc, AArgv, result.OutputFolder) ||
        TakeValue(argument, "--output", i, AArgc, AArgv, result.OutputFolder) || TakeFlag(argument, result))
      continue;
    std::optional<std::string> value;
    if (TakeValue(argument, "--volume-name", i, AArgc, AArgv, value)) {
      if (*value != "auto" && *value != "BDAREA")
        throw EUsageError("--volume-name takes 'auto' or 'BDAREA' in a batch, not '" + *value + "'");
      result.VolumeNameFromMovie = *value == "auto";
      continue;
    }
    if (TakeValue(argument, "--claim-timeout", i, AArgc, AArgv, value)) {
      result.ClaimTimeout = ParseClaimTimeout(*value);
      if (!result.ClaimTimeout)
        throw EUsageError("--claim-timeout takes a duration above 0 (600, 90s, 10m, 1h), not '" + *value + "'");
      continue;
    }
    if (TakeValue(argument, "--exclude", i, AArgc, AArgv, value)) {
      result.ExcludePatterns.push_back(*value);
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-')
      throw EUsageError("unknown option '" + argument + "'");
    result.Folders.push_back(argument);
  }
  if (!result.Help && result.Folders.empty())
    throw EUsageError("no FOLDER given");
  return result;
}
