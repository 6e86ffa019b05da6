// ostrail-cli verify: does IMAGE hold exactly FOLDER? Exit 0 yes, 1 no,
// 2 bad usage or an image or folder that cannot be opened, 130 stopped.

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "batch/BDMVStructure.h"
#include "cli/ExcludeOption.h"
#include "batch/JsonEvents.h"
#include "batch/NativePath.h"
#include "verify/ImageVerifier.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

const char *const VerifyUsage =
    "Usage: ostrail-cli verify [--quiet] [--exclude PATTERN]... [--complete-bdmv]\n"
    "                          [--json] IMAGE FOLDER\n"
    "Checks that IMAGE holds exactly FOLDER's files and folders (names, sizes,\n"
    "bytes, modification times) as libudfread reads it, that its UDF structure\n"
    "is sound, and that libbluray plays it as it plays the folder.\n"
    "Exit status 0 when it does, 1 when it does not, 2 on bad usage.\n"
    "Give the options the image was made with: --exclude leaves out of FOLDER's\n"
    "side what PATTERN matches, as 'image' and 'batch' do; --complete-bdmv expects\n"
    "the standard BDMV folders FOLDER lacks in the image, empty, as a batch with\n"
    "BDMV completion adds them.\n"
    "--json reports the start, progress, notes and result as JSON Lines on stdout\n"
    "(see the README); the result lists the problems found.\n";

namespace {

struct TVerifyArguments {
  bool Quiet = false;
  std::vector<std::string> ExcludePatterns;
  bool CompleteBDMV = false;
  bool Json = false;
  std::string Image;
  std::string Folder;
};

int UsageError(const std::string &AMessage)
{
  std::fprintf(stderr, "ostrail-cli verify: %s\n%s", AMessage.c_str(), VerifyUsage);
  return 2;
}

// One end event ("passed" or "failed", with every problem shown) and the
// summary.
int WriteJsonResult(const TVerifyArguments &AArguments, const char *AResult, const QString &AMessage,
                    const QStringList &AProblems, std::int64_t ASeconds, int AStatus)
{
  TJsonObject end = EndEvent(0, FromNativePath(AArguments.Folder), FromNativePath(AArguments.Image), AResult, AMessage,
                             ASeconds);
  if (!AProblems.isEmpty())
    end.Add("problems", AProblems);
  WriteJsonLine(stdout, end);
  TRunCounts counts;
  counts.Total = 1;
  (AStatus == 0 ? counts.Done : AStatus == 130 ? counts.Stopped : counts.Failed) = 1;
  WriteJsonLine(stdout, SummaryEvent(counts, AStatus));
  return AStatus;
}

int WriteJsonReport(const TVerifyReport &AReport, const TVerifyArguments &AArguments, std::int64_t ASeconds)
{
  for (const std::string &note : AReport.Notes())
    WriteJsonLine(stdout, WarningEvent(0, FromNativePath(AArguments.Folder), FromNativePath(note)));
  QStringList problems;
  for (const std::string &problem : AReport.Problems())
    problems.append(FromNativePath(problem));
  const QString message = AReport.Passed() ? QString() : FromNativePath(AReport.Summary(AArguments.Image));
  return WriteJsonResult(AArguments, AReport.Passed() ? "passed" : "failed", message, problems, ASeconds,
                         AReport.Passed() ? 0 : 1);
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
  std::vector<std::string> positional;
  for (int i = 0; i < AArgc; ++i) {
    const std::string argument = AArgv[i];
    if (argument == "--quiet" || argument == "-q") {
      arguments.Quiet = true;
    } else if (argument == "--exclude") {
      if (i + 1 >= AArgc)
        return UsageError("--exclude needs a value");
      arguments.ExcludePatterns.push_back(AArgv[++i]);
    } else if (argument == "--json") {
      arguments.Json = true;
    } else if (argument == "--complete-bdmv") {
      arguments.CompleteBDMV = true;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(VerifyUsage, stdout);
      return 0;
    } else if (argument == "--") {
      positional.insert(positional.end(), AArgv + i + 1, AArgv + AArgc);
      break;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option '" + argument + "'");
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2)
    return UsageError("expected an IMAGE and a FOLDER");
  arguments.Image = positional[0];
  arguments.Folder = positional[1];
  if (const auto problem = ExcludePatternProblem(arguments.ExcludePatterns))
    return UsageError(*problem);

  InstallInterruptHandler();
  TProgressLine line;
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&started] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  };
  int lastPermille = -1;
  TProgressThrottle throttle;
  if (arguments.Json)
    WriteJsonLine(stdout, StartEvent(0, FromNativePath(arguments.Folder), FromNativePath(arguments.Image)));
  const auto progress = [&](std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    AStop = InterruptCount() > 0;
    if (arguments.Json) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (throttle.Due(elapsed, ATotal, APosition))
        WriteJsonLine(stdout, ProgressEvent(0, "check", ATotal, APosition));
      return;
    }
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
    if (arguments.Json)
      return WriteJsonReport(report, arguments, seconds());
    PrintReport(report, arguments);
    return report.Passed() ? 0 : 1;
  } catch (const EVerifyStopped &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return arguments.Json ? WriteJsonResult(arguments, "stopped", QStringLiteral("the check was stopped"), {}, seconds(), 130)
                          : 130;
  } catch (const std::exception &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return arguments.Json ? WriteJsonResult(arguments, "failed", FromNativePath(e.what()), {}, seconds(), 2) : 2;
  }
}
