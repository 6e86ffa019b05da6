// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli image: one folder -> one image file through TIsoBuilder.

#include "cli/ClaimTimeoutOption.h"
#include "cli/MaxSizeOption.h"
#include "cli/CommandTables.h"
#include "batch/JsonEvents.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "cli/RevisionOption.h"
#include "cli/SkippedFiles.h"
#include "batch/AacsCheck.h"
#include "batch/BDMVStructure.h"
#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "batch/SpeedWindow.h"
#include "image/IsoBuilder.h"
#include "cli/ExcludeOption.h"
#include "cli/VolumeNameOption.h"
#include "udf/PathPatterns.h"
#include "udf/VolumeLabel.h"
#include "verify/ImageCheck.h"
#include "catalog/ImageRecognition.h"

#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TImageOptions {
  TUDFRevision Revision = TUDFRevision::udfRev250;
  std::string VolumeName = "BDAREA";
  std::vector<std::string> ExcludePatterns;
  bool Verify = false;
  bool Quiet = false;
  bool Json = false;
  std::int64_t ClaimTimeout = 600;
  std::optional<std::uint64_t> MaxSize;
  bool ShareSsif = true;
  bool Help = false;
  std::string Folder;
  std::string Image;
};

// Throws EUsageError; AOptions.Help set means nothing else was read.
void ParseImageArguments(int AArgc, char **AArgv, TImageOptions &AOptions)
{
  const TParsedCommand parsed = ParseCommand(ImageCommandTable(), AArgc, AArgv);
  AOptions.Help = parsed.Help();
  if (AOptions.Help)
    return;
  AOptions.Revision = RevisionOption(parsed, AOptions.Revision);
  AOptions.VolumeName = parsed.Value("volume-name").value_or(AOptions.VolumeName);
  if (const auto problem = VolumeNameProblem(AOptions.VolumeName))
    throw EUsageError(*problem);
  AOptions.ExcludePatterns = parsed.Values("exclude");
  AOptions.MaxSize = MaxSizeOption(parsed);
  AOptions.Verify = parsed.IsSet("verify");
  AOptions.Quiet = parsed.IsSet("quiet");
  AOptions.Json = parsed.IsSet("json");
  if (const auto value = parsed.Value("claim-timeout")) {
    const auto seconds = ParseClaimTimeout(*value);
    if (!seconds)
      throw EUsageError("--claim-timeout takes a duration of 3 seconds or more (600, 90s, 10m, 1h), not '" + *value + "'");
    AOptions.ClaimTimeout = *seconds;
  }
  AOptions.ShareSsif = !parsed.IsSet("no-share-ssif");
  if (parsed.Positionals().size() != 2)
    throw EUsageError("expected a FOLDER and an IMAGE");
  AOptions.Folder = parsed.Positionals()[0];
  AOptions.Image = parsed.Positionals()[1];
  if (const auto problem = ExcludePatternProblem(AOptions.ExcludePatterns))
    throw EUsageError(*problem);
}

// "auto": the movie's own label, as a batch gives it.
std::string ResolveVolumeName(const TImageOptions &AOptions)
{
  if (AOptions.VolumeName != "auto")
    return AOptions.VolumeName;
  return MovieVolumeLabel(QDir::cleanPath(QDir::current().absoluteFilePath(FromNativePath(AOptions.Folder))), false)
      .toStdString();
}

// Where the command's messages go: text on stderr, or with --json events
// on stdout.
class TImageReport {
public:
  explicit TImageReport(const TImageOptions &AOptions)
      : FJson(AOptions.Json), FQuiet(AOptions.Quiet), FFolder(FromNativePath(AOptions.Folder)), FImage(FromNativePath(AOptions.Image))
  {
  }
  bool Json() const { return FJson; }
  TProgressLine &Line() { return FLine; }

  void Start()
  {
    if (FJson)
      WriteJsonLine(stdout, StartEvent(0, FFolder, FImage));
  }
  // APrefix: how the text form introduces it ("ostrail-cli: "); a note
  // (not a warning) the text form leaves out with --quiet.
  void Warning(const std::string &APrefix, const std::string &AText, bool ANote = false)
  {
    if (FJson) {
      const QString text = FromNativePath(AText);
      WriteJsonLine(stdout, ANote ? NoteEvent(0, FFolder, text) : WarningEvent(0, FFolder, text));
      return;
    }
    if (ANote && FQuiet)
      return;
    FLine.Finish();
    std::fprintf(stderr, "%s%s\n", APrefix.c_str(), AText.c_str());
    std::fflush(stderr);
  }
  void Progress(const char *APhase, std::int64_t ATotal, std::int64_t APosition)
  {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStarted).count();
    if (!FJson) {
      if (FQuiet)
        return;
      // The writing is measured from the start, the check (which reads at
      // its own pace) from its first report.
      if (APhase != FSpeedPhase) {
        if (FSpeedPhase.empty())
          FSpeed.Start(0);
        else
          FSpeed.Start(elapsed, APosition);
        FSpeedPhase = APhase;
      }
      FSpeed.Add(elapsed, APosition);
      const int permille = static_cast<int>(ATotal > 0 ? APosition * 1000 / ATotal : 1000);
      if (permille == FLastPermille && APhase == FLastPhase)
        return;
      FLastPermille = permille;
      FLastPhase = APhase;
      FLine.Show(std::string(APhase == std::string("check") ? "verify " : "") +
                 FormatImageProgress(ATotal, APosition, FSpeed.BytesPerSecond()));
      return;
    }
    if (APhase != FLastPhase) {
      FThrottle.Reset();
      FLastPhase = APhase;
    }
    if (FThrottle.Due(elapsed, ATotal, APosition))
      WriteJsonLine(stdout, ProgressEvent(0, APhase, ATotal, APosition));
  }
  // The text form has said it already (or says it otherwise): JSON only.
  int End(TJobEnd AEnd, const std::string &AMessage, int AStatus)
  {
    FLine.Finish();
    if (!FJson)
      return AStatus;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStarted).count();
    WriteJsonLine(stdout, EndEvent(0, FFolder, FImage, JobEndName(AEnd), FromNativePath(AMessage), seconds));
    TRunCounts counts;
    counts.Total = 1;
    (AEnd == TJobEnd::Done ? counts.Done : AEnd == TJobEnd::Skipped ? counts.Skipped
                                         : AEnd == TJobEnd::Stopped ? counts.Stopped
                                                                    : counts.Failed) = 1;
    WriteJsonLine(stdout, SummaryEvent(counts, AStatus));
    return AStatus;
  }

private:
  bool FJson;
  bool FQuiet;
  QString FFolder;
  QString FImage;
  TProgressLine FLine;
  const std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
  int FLastPermille = -1;
  const char *FLastPhase = "";
  TSpeedWindow FSpeed;
  std::string FSpeedPhase;
  TProgressThrottle FThrottle;
};

// Readers that show the primary volume identifier see only its start.
void NoteShortenedLabel(const std::string &AVolumeName, TImageReport &AReport)
{
  const std::string shortLabel = udf::ShortVolumeLabel(AVolumeName);
  if (shortLabel.empty() || shortLabel == AVolumeName)
    return;
  AReport.Warning("ostrail-cli image: ", "volume name '" + AVolumeName +
                                             "' is longer than the primary volume identifier holds (30 Latin-1 "
                                             "or 15 other characters): it holds '" +
                                             shortLabel + "'; the logical volume identifier holds the whole name",
                  true);
}

void ShowFolderWarnings(const TImageOptions &AOptions, TImageReport &AReport)
{
  const QString folder = FromNativePath(AOptions.Folder);
  if (const QString warning = MovieFolderWarning(folder); !warning.isEmpty())
    AReport.Warning("ostrail-cli image: warning: ", ToNativePath(warning));
  for (const QString &warning : AacsWarnings(folder, udf::TPathPatterns(AOptions.ExcludePatterns)))
    AReport.Warning("ostrail-cli image: warning: ", ToNativePath(warning));
}

} // namespace

int RunImageCommand(int AArgc, char **AArgv)
{
  TImageOptions options;
  try {
    ParseImageArguments(AArgc, AArgv, options);
  } catch (const EUsageError &AError) {
    return ReportUsageError("image", AError.what());
  }
  if (options.Help) {
    std::fputs(CommandHelp(ImageCommandTable()).c_str(), stdout);
    return 0;
  }

  TImageReport report(options);
  report.Start();
  const std::string volumeName = ResolveVolumeName(options);
  // A name derived from the movie that no identifier can hold is refused
  // before anything is created.
  try {
    CreateUdfFileSystemImage(TImageIdentity{})->SetVolumeName(volumeName);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return report.End(TJobEnd::Failed, e.what(), 1);
  }
  NoteShortenedLabel(volumeName, report);
  ShowFolderWarnings(options, report);
  InstallInterruptHandler();
  auto builder = std::make_shared<TIsoBuilder>();
  builder->SetUDFRevision(options.Revision);
  builder->SetClaimTimeout(options.ClaimTimeout);
  // The image records its movie and options; another worker's image at
  // this path counts as this folder's only when it is this movie's.
  UseCatalog(*builder);
  const auto noteEach = [&report](const std::vector<std::string> &ALines) {
    for (const std::string &line : ALines)
      report.Warning("ostrail-cli: ", line, true);
  };
  builder->SetOnSkippedFiles([noteEach](const std::vector<std::string> &APaths) { noteEach(SkippedFileLines(APaths)); });
  builder->SetOnLeftOutFiles([noteEach](const std::vector<std::string> &APaths) { noteEach(LeftOutFileLines(APaths)); });
  builder->SetOnNote([&report](const std::string &ANote) { report.Warning("ostrail-cli: ", ANote); });
  builder->SetShareInterleaved(options.ShareSsif);
  builder->SetOnSsifSharing([noteEach](const TSsifSharing &ASharing) { noteEach(SsifSharingLines(ASharing)); });
  builder->SetExcludePatterns(options.ExcludePatterns);
  builder->SetMaxImageSize(options.MaxSize);
  // A stop can come at any moment, the scan included; the builder asks.
  builder->SetOnStopCheck([] { return InterruptCount() > 0; });
  builder->SetOnProgress([&](IIsoBuilder *, std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    report.Progress("write", ATotal, APosition);
    // Nobody reads the progress any more: end as a program killed by the
    // closed pipe would, but without leaving the unfinished image behind.
    AStop = AStop || OutputLost();
  });
  if (options.Verify) {
    builder->SetImageCheck(VerifyingImageCheck(
        [&](const std::string &, const std::string &ANote) { report.Warning("ostrail-cli: ", ANote, true); }));
    builder->SetOnCheckProgress([&](IIsoBuilder *ASender, std::int64_t ATotal, std::int64_t APosition, bool &) {
      if (InterruptCount() > 0)
        ASender->Abort();
      report.Progress("check", ATotal, APosition);
    });
  }
  try {
    builder->Build(options.Folder, options.Image, volumeName);
  } catch (const EIsoBuilderStopped &e) {
    report.Line().Finish();
    // The builder's own wording of a stop is not for this screen.
    std::fprintf(stderr, "ostrail-cli: the run was stopped%s; no image was written to '%s'\n",
                 OutputLost() ? " because the output was closed (broken pipe)" : "", options.Image.c_str());
    return EndOfRun(report.End(TJobEnd::Stopped, "the run was stopped", InterruptExitStatus()));
  } catch (const EIsoBuilderSkipped &e) {
    report.Line().Finish();
    std::fprintf(stderr, "ostrail-cli: '%s' is not built now: %s\n", options.Image.c_str(), e.what());
    return EndOfRun(report.End(TJobEnd::Skipped, e.what(), 1));
  } catch (const std::exception &e) {
    report.Line().Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    const int status = InterruptCount() > 0 ? InterruptExitStatus() : 1;
    return EndOfRun(report.End(InterruptCount() > 0 ? TJobEnd::Stopped : TJobEnd::Failed, e.what(), status));
  }
  // A stop that came once the image had its name still ends the run by its signal.
  return EndOfRun(report.End(TJobEnd::Done, std::string(), InterruptCount() > 0 ? InterruptExitStatus() : 0));
}
