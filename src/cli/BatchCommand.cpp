// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli batch: movie folders found below the given folders -> one image
// each, through the same batch core as the window.

#include "settings/SettingsStore.h"
#include "batch/Batch.h"
#include "batch/ImageName.h"
#include "batch/MemoryJobGrid.h"
#include "batch/NativePath.h"
#include "batch/TextTrim.h"
#include "cli/BatchArguments.h"
#include "cli/BatchReport.h"
#include "cli/CliBatchFrontEnd.h"
#include "cli/CommandTables.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ExcludeOption.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int UsageError(const std::string &AMessage)
{
  return ReportUsageError("batch", AMessage);
}

// Options not given fall back to what the window stored; nothing is written.
TCliBatchOptions ResolveOptions(const TBatchArguments &AArguments)
{
  const TSettingsStore store;
  TCliBatchOptions options;
  options.OutputFolderText = AArguments.OutputFolder ? FromNativePath(*AArguments.OutputFolder)
                                                     : store.ReadString(SettingsSection, SettingISOPath, QString());
  options.SpaceToDot = AArguments.SpaceToDot.value_or(store.ReadBool(SettingsSection, SettingSpaceToDot, false));
  options.CompleteBDMV =
      AArguments.CompleteBDMV.value_or(store.ReadBool(SettingsSection, SettingForceBDMVFolder, true));
  options.VolumeNameFromMovie =
      AArguments.VolumeNameFromMovie.value_or(store.ReadBool(SettingsSection, SettingVolumeNameFromMovie, false));
  if (const auto problem = ExcludePatternProblem(AArguments.ExcludePatterns))
    throw EUsageError(*problem);
  for (const std::string &pattern : AArguments.ExcludePatterns)
    options.ExcludePatterns.append(FromNativePath(pattern));
  options.Verify = AArguments.Verify.value_or(store.ReadBool(SettingsSection, SettingVerifyAfterWrite, false));
  options.SkipExisting = AArguments.SkipExisting;
  options.Json = AArguments.Json;
  options.ClaimTimeoutSeconds = AArguments.ClaimTimeout.value_or(options.ClaimTimeoutSeconds);
  options.Quiet = AArguments.Quiet;
  options.MaxSize = AArguments.MaxSize;
  options.ShareSsif = AArguments.ShareSsif;
  return options;
}

// Why a run has no output folder. An empty -o names none (a script's unset
// variable, say) and never falls back to the folder the window stores.
std::string NoOutputFolderText(const TBatchArguments &AArguments)
{
  const QString stored = TSettingsStore().ReadString(SettingsSection, SettingISOPath, QString());
  if (AArguments.OutputFolder && !TrimControl(stored).isEmpty())
    return "-o '" + *AArguments.OutputFolder + "' names no output folder: give -o OUTDIR, or leave -o out for the "
           "one the window stores, '" + ToNativePath(stored) + "'";
  return "no output folder: give -o OUTDIR (no ISOPath is stored by the window either)";
}

// Absolute and without "." or ".." steps, so that a movie given as "." is
// listed, and its image named, by its real folder name.
QString AbsoluteFolder(const std::string &AFolder)
{
  std::string path = AFolder;
  if (path.empty() || path[0] != '/') {
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
      throw EUsageError("cannot resolve '" + AFolder + "': the current folder is unknown (" +
                        std::strerror(errno) + ")");
    path = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  return QDir::cleanPath(FromNativePath(path));
}

QStringList FolderArguments(const TBatchArguments &AArguments)
{
  QStringList folders;
  for (const std::string &folder : AArguments.Folders) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
      throw EUsageError("cannot use '" + folder + "': " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
      throw EUsageError("'" + folder + "' is not a folder");
    folders.append(AbsoluteFolder(folder));
  }
  return folders;
}

// Runs the batch. A movie's failure is shown in the summary; one that ended
// the run outside any movie is shown here.
void RunBatch(TBatch &ABatch, TCliBatchFrontEnd &AFrontEnd)
{
  std::optional<std::string> failure;
  try {
    ABatch.acStartExecute();
  } catch (const std::exception &AError) {
    failure = AError.what();
  }
  // A stop the build noticed itself (during a scan, inside a chunk) came
  // with no progress report to announce it.
  AFrontEnd.ProcessEvents();
  AFrontEnd.FinishProgress();
  // With --json the summary's exit status tells it; the message goes to
  // stderr all the same, for the person reading the scheduler's log.
  if (failure && (ABatch.CurRow() == 0 || ABatch.FailureOf(ABatch.CurRow() - 1).isEmpty()))
    std::fprintf(stderr, "ostrail-cli batch: %s\n", failure->c_str());
}

} // namespace

int RunBatchCommand(int AArgc, char **AArgv)
{
  TBatchArguments arguments;
  TCliBatchOptions options;
  QStringList folders;
  try {
    arguments = ParseBatchArguments(AArgc, AArgv);
    if (arguments.Help) {
      std::fputs(CommandHelp(BatchCommandTable()).c_str(), stdout);
      return 0;
    }
    options = ResolveOptions(arguments);
    if (TrimControl(options.OutputFolderText).isEmpty())
      throw EUsageError(NoOutputFolderText(arguments));
    folders = FolderArguments(arguments);
  } catch (const EUsageError &AError) {
    return UsageError(AError.what());
  }

  TMemoryJobGrid grid;
  TCliBatchFrontEnd frontEnd(grid, options);
  TBatch batch(grid, frontEnd, [&frontEnd, &arguments] {
    auto builder = std::make_shared<TIsoBuilder>();
    builder->SetShareInterleaved(arguments.ShareSsif);
    builder->SetOnSkippedFiles([&frontEnd](const std::vector<std::string> &APaths) { frontEnd.ShowSkippedFiles(APaths); });
    // Asked on the build's own thread: the interrupt count is all it reads.
    builder->SetOnStopCheck([] { return InterruptCount() > 0; });
    builder->SetOnLeftOutFiles([&frontEnd](const std::vector<std::string> &APaths) { frontEnd.ShowLeftOutFiles(APaths); });
    builder->SetOnSsifSharing([&frontEnd](const TSsifSharing &ASharing) { frontEnd.ShowSsifSharing(ASharing); });
    return builder;
  });
  batch.SetKeepGoing(arguments.KeepGoing);
  frontEnd.SetBatch(&batch);
  batch.DropFolders(folders);
  if (batch.BDMVFolders().Count() == 0) {
    std::fputs("ostrail-cli batch: no movie folder (a folder holding BDMV) was found\n", stderr);
    if (options.Json)
      WriteJsonLine(stdout, SummaryEvent(TRunCounts{}, 1));
    return 1;
  }
  // From the job list on: an output closed while it is written stops the
  // run before its first image.
  InstallInterruptHandler();
  if (arguments.DryRun) {
    // Named as the run would name them, existing images recognised.
    // Sized as the run would write them, by the writer's own scan and layout.
    try {
      const QStringList images = batch.PlannedImagePaths();
      const TJobList list{batch.BDMVFolders(), OutputFolderPrefix(options.OutputFolderText), images,
                          batch.PlannedImageSizes(images), options.MaxSize};
      if (options.Json)
        WriteJobListEvent(stdout, list);
      else
        PrintJobList(stdout, list);
    } catch (const std::exception &AError) {
      std::fprintf(stderr, "ostrail-cli batch: %s\n", AError.what());
      return EndOfRun(1);
    }
    return EndOfRun(0);
  }
  // The run lists the jobs (ShowJobImages) once it has named their images.
  if (InterruptCount() == 0)
    RunBatch(batch, frontEnd);
  const TRunCounts counts = CountRun(batch, grid);
  if (!options.Json)
    PrintSummary(stdout, batch, grid, options.Quiet);
  // Done or skipped (another worker's, or kept) is success; as the image
  // command, a run the user stopped ends by the signal that stopped it,
  // which is the status the summary gives.
  const bool succeeded = counts.Done + counts.Skipped == counts.Total;
  const int status = InterruptCount() > 0 ? InterruptExitStatus() : succeeded ? 0 : 1;
  if (options.Json)
    WriteJsonLine(stdout, SummaryEvent(counts, status));
  if (!succeeded && InterruptCount() > 0)
    std::fputs(OutputLost() ? "ostrail-cli batch: the run was stopped because the output was closed (broken pipe)\n"
                            : "ostrail-cli batch: the run was stopped\n",
               stderr);
  return EndOfRun(status);
}
