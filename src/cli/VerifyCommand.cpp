// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli verify: does IMAGE hold exactly FOLDER? Exit 0 yes, 1 no,
// 2 bad usage or an image or folder that cannot be opened; stopped: ended by
// the signal that stopped it.

#include "cli/CommandTables.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "batch/SpeedWindow.h"
#include "batch/BDMVStructure.h"
#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "cli/ExcludeOption.h"
#include "cli/VolumeNameOption.h"
#include "batch/JsonEvents.h"
#include "verify/ImageVerifier.h"

#include <QDir>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TVerifyArguments {
  bool Quiet = false;
  std::vector<std::string> ExcludePatterns;
  bool CompleteBDMV = false;
  std::optional<std::string> VolumeName;
  bool Json = false;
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
  AArguments.Json = parsed.IsSet("json");
  AArguments.ExcludePatterns = parsed.Values("exclude");
  AArguments.CompleteBDMV = parsed.IsSet("complete-bdmv");
  AArguments.VolumeName = parsed.Value("volume-name");
  if (AArguments.VolumeName)
    if (const auto problem = VolumeNameProblem(*AArguments.VolumeName))
      throw EUsageError(*problem);
  if (parsed.Positionals().size() != 2)
    throw EUsageError("expected an IMAGE and a FOLDER");
  AArguments.Image = parsed.Positionals()[0];
  AArguments.Folder = parsed.Positionals()[1];
  if (const auto problem = ExcludePatternProblem(AArguments.ExcludePatterns))
    throw EUsageError(*problem);
}

// "auto": the label the build derives from the folder, as 'image' does.
std::optional<std::string> ResolveVolumeName(const TVerifyArguments &AArguments)
{
  if (AArguments.VolumeName != "auto")
    return AArguments.VolumeName;
  return MovieVolumeLabel(QDir::cleanPath(QDir::current().absoluteFilePath(FromNativePath(AArguments.Folder))), false)
      .toStdString();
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
  (AStatus == 0 ? counts.Done : std::strcmp(AResult, "stopped") == 0 ? counts.Stopped : counts.Failed) = 1;
  WriteJsonLine(stdout, SummaryEvent(counts, AStatus));
  return AStatus;
}

int WriteJsonReport(const TVerifyReport &AReport, const TVerifyArguments &AArguments, std::int64_t ASeconds)
{
  for (const std::string &note : AReport.Notes())
    WriteJsonLine(stdout, NoteEvent(0, FromNativePath(AArguments.Folder), FromNativePath(note)));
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
  const auto seconds = [&started] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  };
  int lastPermille = -1;
  TProgressThrottle throttle;
  TSpeedWindow speed;
  speed.Start(0);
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
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    speed.Add(elapsed.count(), APosition);
    const int permille = static_cast<int>(ATotal > 0 ? APosition * 1000 / ATotal : 1000);
    if (arguments.Quiet || permille == lastPermille)
      return;
    lastPermille = permille;
    line.Show(FormatImageProgress(ATotal, APosition, speed.BytesPerSecond()));
  };
  try {
    TVerifyOptions options;
    options.ExcludePatterns = arguments.ExcludePatterns;
    options.StandardFolders = StandardImageFolders(arguments.CompleteBDMV);
    options.VolumeName = ResolveVolumeName(arguments);
    const TVerifyReport report = VerifyImage(arguments.Image, arguments.Folder, options, progress);
    line.Finish();
    if (arguments.Json)
      return EndOfRun(WriteJsonReport(report, arguments, seconds()));
    PrintReport(report, arguments);
    return EndOfRun(report.Passed() ? 0 : 1);
  } catch (const EVerifyStopped &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return EndOfRun(arguments.Json ? WriteJsonResult(arguments, "stopped", QStringLiteral("the check was stopped"), {},
                                                      seconds(), InterruptExitStatus())
                                    : 1);
  } catch (const std::exception &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return EndOfRun(arguments.Json ? WriteJsonResult(arguments, "failed", FromNativePath(e.what()), {}, seconds(), 2) : 2);
  }
}
