// ostrail-cli verify: does IMAGE hold exactly FOLDER? Exit 0 yes, 1 no,
// 2 bad usage or an image or folder that cannot be opened, 130 stopped.

#include "cli/CommandTables.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "batch/BDMVStructure.h"
#include "cli/ExcludeOption.h"
#include "verify/ImageVerifier.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TVerifyArguments {
  bool Quiet = false;
  std::vector<std::string> ExcludePatterns;
  bool CompleteBDMV = false;
  bool Help = false;
  std::string Image;
  std::string Folder;
};

// Throws EUsageError; AArguments.Help set means nothing else was read.
void ParseVerifyArguments(int AArgc, char **AArgv, TVerifyArguments &AArguments)
{
  const TParsedCommand parsed = ParseCommand(VerifyCommandTable(), AArgc, AArgv);
  AArguments.Help = parsed.Help();
  if (AArguments.Help)
    return;
  AArguments.Quiet = parsed.IsSet("quiet");
  AArguments.ExcludePatterns = parsed.Values("exclude");
  AArguments.CompleteBDMV = parsed.IsSet("complete-bdmv");
  if (parsed.Positionals().size() != 2)
    throw EUsageError("expected an IMAGE and a FOLDER");
  AArguments.Image = parsed.Positionals()[0];
  AArguments.Folder = parsed.Positionals()[1];
  if (const auto problem = ExcludePatternProblem(AArguments.ExcludePatterns))
    throw EUsageError(*problem);
}

void PrintReport(const TVerifyReport &AReport, const TVerifyArguments &AArguments)
{
  if (AArguments.Quiet) {
    if (!AReport.Passed())
      std::fprintf(stderr, "ostrail-cli: %s\n", AReport.Summary(AArguments.Image).c_str());
    return;
  }
  for (const std::string &note : AReport.Notes())
    std::printf("Note: %s\n", note.c_str());
  if (AReport.Passed()) {
    std::printf("OK: '%s' holds exactly '%s'\n", AArguments.Image.c_str(), AArguments.Folder.c_str());
    return;
  }
  std::printf("FAILED: '%s' does not hold exactly '%s' (%zu problem(s)):\n", AArguments.Image.c_str(),
              AArguments.Folder.c_str(), AReport.ProblemCount());
  for (const std::string &problem : AReport.Problems())
    std::printf("  %s\n", problem.c_str());
  if (AReport.ProblemCount() > AReport.Problems().size())
    std::printf("  ... and %zu more\n", AReport.ProblemCount() - AReport.Problems().size());
}

} // namespace

int RunVerifyCommand(int AArgc, char **AArgv)
{
  TVerifyArguments arguments;
  try {
    ParseVerifyArguments(AArgc, AArgv, arguments);
  } catch (const EUsageError &AError) {
    return ReportUsageError("verify", AError.what());
  }
  if (arguments.Help) {
    std::fputs(CommandHelp(VerifyCommandTable()).c_str(), stdout);
    return 0;
  }

  InstallInterruptHandler();
  TProgressLine line;
  const auto started = std::chrono::steady_clock::now();
  int lastPermille = -1;
  const auto progress = [&](std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    AStop = InterruptCount() > 0;
    const int permille = static_cast<int>(ATotal > 0 ? APosition * 1000 / ATotal : 1000);
    if (arguments.Quiet || permille == lastPermille)
      return;
    lastPermille = permille;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    line.Show(FormatImageProgress(ATotal, APosition, elapsed.count()));
  };
  try {
    TVerifyOptions options;
    options.ExcludePatterns = arguments.ExcludePatterns;
    options.StandardFolders = StandardImageFolders(arguments.CompleteBDMV);
    const TVerifyReport report = VerifyImage(arguments.Image, arguments.Folder, options, progress);
    line.Finish();
    PrintReport(report, arguments);
    return report.Passed() ? 0 : 1;
  } catch (const EVerifyStopped &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return 130;
  } catch (const std::exception &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return 2;
  }
}
