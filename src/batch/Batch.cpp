// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/Batch.h"

#include "batch/AacsCheck.h"
#include "batch/BDMVStructure.h"
#include "batch/BatchError.h"
#include "batch/FolderSearch.h"
#include "batch/ImageName.h"
#include "batch/ImageSizePlan.h"
#include "batch/JobRow.h"
#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "batch/ProgressText.h"
#include "batch/TextTrim.h"
#include "catalog/ImageRecognition.h"
#include "image/DiscCapacity.h"
#include "image/MaxImageSize.h"
#include "verify/ImageCheck.h"

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>

using namespace JobRow;

namespace {

// Texts of the window (the command line installs no translation, so it
// prints them as written here).
constexpr const char *EndMessage = QT_TRANSLATE_NOOP("TBatch", "Ostrail执行结束");
constexpr const char *EndMessageCaption = QT_TRANSLATE_NOOP("TBatch", "提示");
// Below the end message, over the movies that failed, one per line.
constexpr const char *FailuresHeading = QT_TRANSLATE_NOOP("TBatch", "以下电影未能完成：");
// A row's planned size: %1 the limit, %2 how much larger the image is.
constexpr const char *OverLimitText = QT_TRANSLATE_NOOP("TBatch", "超出大小限制 %1：多 %2 GiB");
constexpr const char *NoSizeText = QT_TRANSLATE_NOOP("TBatch", "无法计算大小：%1");

QString Translated(const char *AText)
{
  return QCoreApplication::translate("TBatch", AText);
}

// Whether the real path of APath lies inside AFolder's; what does not
// cannot change that folder's image.
bool LiesInside(const std::string &APath, const std::string &AFolder)
{
  std::error_code error;
  const std::filesystem::path path = std::filesystem::weakly_canonical(APath, error);
  const std::filesystem::path folder = std::filesystem::weakly_canonical(AFolder, error);
  if (error)
    return true;
  const auto [end, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

std::vector<std::string> NativePaths(const QStringList &APaths)
{
  std::vector<std::string> paths;
  for (const QString &path : APaths)
    paths.push_back(ToNativePath(path));
  return paths;
}

// The sizes of the images APlannedPaths of AFolders as a run writes them
// (the rows AIndexes only, all when empty), each movie's image without the
// run's images and output folder that lie inside it; unplanned after a stop.
QList<TPlannedSize> PlanRunSizes(TImageSizePlanner &APlanner, const QStringList &AFolders,
                                 const TImageSizeOptions &AOptions, const QString &AOutputPrefix,
                                 const QStringList &APlannedPaths, const std::function<bool()> &AStopped,
                                 std::vector<int> AIndexes = {})
{
  if (AIndexes.empty())
    for (int index = 0; index < static_cast<int>(AFolders.size()); ++index)
      AIndexes.push_back(index);
  TRunExclusions exclusions;
  exclusions.Start(AOutputPrefix, AFolders);
  const std::vector<std::string> excluded = exclusions.Paths(APlannedPaths);
  QList<TPlannedSize> sizes(AFolders.size());
  for (int index : AIndexes) {
    if (AStopped())
      break;
    TImageSizeOptions own = AOptions;
    const std::string folder = ToNativePath(AFolders[index]);
    std::copy_if(excluded.begin(), excluded.end(), std::back_inserter(own.ExcludedPaths),
                 [&](const std::string &APath) { return LiesInside(APath, folder); });
    sizes[index] = APlanner.PlanNow(AFolders[index], own);
  }
  return sizes;
}

} // namespace

TBatch::TBatch(IJobGrid &AGrid, IBatchFrontEnd &AFrontEnd, TIsoBuilderFactory ABuilderFactory,
               std::shared_ptr<const IMonotonicClock> AClock, const QLocale &ALocale)
    : FGrid(AGrid), FFrontEnd(AFrontEnd), FBuilderFactory(std::move(ABuilderFactory)),
      FClock(AClock ? std::move(AClock) : std::make_shared<TSteadyClock>()), FLocale(ALocale),
      FBDMVFolders(ALocale), FSearchWorker(ALocale),
      FWorker([this](std::int64_t ATotalSize, std::int64_t APosition, bool &AStop) {
        IsoBuilderProgress(FBuilder.get(), ATotalSize, APosition, AStop);
      })
{
}

void TBatch::SearchBDMVFolders(const QString &AFolder)
{
  ::SearchBDMVFolders(FBDMVFolders, AFolder);
}

void TBatch::RefreshBDMVFolders()
{
  const int count = static_cast<int>(FBDMVFolders.Count());
  FGrid.SetRowCount(count + 1);
  for (int i = 0; i < count; ++i) {
    const int row = i + 1;
    FGrid.SetCells(ColDone, row, QString());
    FGrid.SetCellAlignment(ColDone, row, TCellAlignment::Center);
    FGrid.SetCells(ColName, row, FBDMVFolders.At(i));
    FGrid.SetCellAlignment(ColName, row, TCellAlignment::Left);
    for (int col : {ColSize, ColSpeed, ColElapsed}) {
      FGrid.SetCells(col, row, QString());
      FGrid.SetCellAlignment(col, row, TCellAlignment::Right);
    }
    FGrid.SetCells(ColDisc, row, QString());
    FGrid.SetCellAlignment(ColDisc, row, TCellAlignment::Center);
  }
  FGrid.Repaint();
  FImagePaths.clear();
  FFailures.clear();
  FStopped.clear();
  FSkipped.clear();
  FRunProgress.Reset(count);
  ShowRunProgress();
  PlanSizes();
}

void TBatch::PlanSizes()
{
  if (!FFrontEnd.PlanSizesInBackground())
    return;
  // No paths left out: which images a run leaves out is known only once it
  // starts (it reads the output folder), and matters only for an output
  // folder inside a movie folder. The run plans such a movie again.
  FSizePlanner.Plan(FBDMVFolders.Folders(), SizeOptions(),
                    [this](const QString &AFolder, const TPlannedSize &ASize) { ShowPlannedSize(AFolder, ASize); });
}

// The options of the run's builder that change the size; asked of the
// front-end, so on its thread.
TImageSizeOptions TBatch::SizeOptions() const
{
  TImageSizeOptions options;
  options.ExcludePatterns = NativePaths(FFrontEnd.ExcludePatterns());
  options.StandardFolders = StandardImageFolders(FFrontEnd.ForceBDMVFolder());
  options.ShareSsif = FFrontEnd.ShareInterleaved();
  return options;
}

QList<TPlannedSize> TBatch::PlannedImageSizes(const QStringList &APlannedPaths)
{
  return PlanRunSizes(FSizePlanner, FBDMVFolders.Folders(), SizeOptions(),
                      OutputFolderPrefix(FFrontEnd.ISOPathText()), APlannedPaths, [] { return false; });
}

// A planned size reaches a row only while the row has no figures of a
// build of its own (written, failed, done).
void TBatch::ShowPlannedSize(const QString &AFolder, const TPlannedSize &ASize)
{
  const int row = static_cast<int>(FBDMVFolders.Folders().indexOf(AFolder)) + 1;
  if (row < 1 || !FGrid.Cells(ColDone, row).isEmpty())
    return;
  FGrid.SetCells(ColSize, row, ASize.Known() ? SizeText(ASize.Bytes, FLocale) : QString());
  FGrid.SetCells(ColDisc, row, DiscText(ASize.Bytes));
  FGrid.RepaintCell(ColSize, row);
  FGrid.RepaintCell(ColDisc, row);
  FFrontEnd.ShowSizeWarning(row, SizeWarning(ASize));
  if (!FRunning) {
    FRunProgress.SetSize(row - 1, ASize.Bytes);
    ShowRunProgress();
  }
}

QString TBatch::SizeWarning(const TPlannedSize &ASize) const
{
  if (!ASize.Known())
    return Translated(NoSizeText).arg(ASize.Error);
  const std::optional<std::uint64_t> limit = FFrontEnd.MaxImageSize();
  if (!ExceedsMaxImageSize(limit, ASize.Bytes))
    return QString();
  const auto bytes = static_cast<std::uint64_t>(ASize.Bytes);
  const TDisc *disc = DiscOfCapacity(*limit);
  const QString limitText = disc != nullptr ? QString::fromLatin1(disc->Name)
                                            : SizeText(static_cast<std::int64_t>(*limit), FLocale) + QStringLiteral(" GiB");
  return Translated(OverLimitText).arg(limitText, SizeText(static_cast<std::int64_t>(bytes - *limit), FLocale));
}

void TBatch::AddBDMVFolders(const QString &AChosenFolder)
{
  DropFolders({TrimControl(AChosenFolder)});
}

void TBatch::DropFolders(const QStringList &APaths)
{
  if (FRunning) {
    FDeferredSearches.append(APaths);
    return;
  }
  if (FFrontEnd.SearchInBackground()) {
    FQueuedSearches.append(APaths);
    if (!IsSearching())
      StartQueuedSearch();
    return;
  }
  // A path that is no existing folder cannot be listed, so the search skips
  // files and vanished paths by itself.
  for (const QString &path : APaths)
    SearchBDMVFolders(path);
  SortAndRefresh();
}

void TBatch::StopSearch()
{
  FQueuedSearches.clear();
  FSearchWorker.Stop();
}

void TBatch::StartQueuedSearch()
{
  FFrontEnd.SetSearching(true);
  FSearchWorker.Start(std::exchange(FQueuedSearches, {}), [this](const QStringList &AFound) { SearchDone(AFound); });
}

// On the front-end's thread; no run starts while a search runs, so the rows
// it changes belong to no run.
void TBatch::SearchDone(const QStringList &AFound)
{
  for (const QString &folder : AFound)
    FBDMVFolders.AddUnique(folder);
  SortAndRefresh();
  if (!FQueuedSearches.isEmpty())
    StartQueuedSearch();
  else
    FFrontEnd.SetSearching(false);
}

void TBatch::acRemoveBDMVFoldersExecute()
{
  // The window disables Remove during a run; rows must not move under it.
  if (FRunning)
    return;
  for (qsizetype i = FBDMVFolders.Count() - 1; i >= 0; --i)
    if (FGrid.IsCellSelected(ColName, static_cast<int>(i) + 1))
      FBDMVFolders.RemoveAt(i);
  RefreshBDMVFolders();
}

void TBatch::acClearBDMVFoldersExecute()
{
  if (FRunning)
    return;
  FBDMVFolders.Clear();
  RefreshBDMVFolders();
}

void TBatch::acStartExecute()
{
  // A Start reaching the core from inside the run (a second click, a
  // front-end's pump) would nest a second run into the first.
  if (FRunning || IsSearching())
    return;
  const QString outputPrefix = OutputFolderPrefix(FFrontEnd.ISOPathText());
  FFrontEnd.SetWaitCursor(true);
  FRunning = true;
  FRunFinished = false;
  FRunError = nullptr;
  try {
    FFrontEnd.SetBusy(true);
    FBuilder = CreateBuilder();
    FAbort = false;
    FWarnings.clear();
    FOutputPrefix = outputPrefix;
    FRunExclusions.Start(outputPrefix, FBDMVFolders.Folders());
    FSpaceToDot = FFrontEnd.SpaceToDot();
    PlanImages();
    FWorker.WaitUntil([this] { return FRunFinished; });
  } catch (...) {
    FRunError = std::current_exception();
  }
  EndRun();
  if (!FRunError)
    FFrontEnd.ShowEndMessage(EndMessageText(), Translated(EndMessageCaption));
  FBuilder.reset();
  ApplyDeferredSearches();
  if (FRunError)
    std::rethrow_exception(std::exchange(FRunError, nullptr));
}

void TBatch::acStopExecute()
{
  FAbort = true;
  // A build hears of the stop at its next progress report; one waiting for
  // another worker's image reports nothing until that worker ends.
  if (FBuilder)
    FBuilder->StopWaiting();
  StopSearch();
}

void TBatch::IsoBuilderProgress(IIsoBuilder *, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop)
{
  // With a check to follow, a written image is not done: the row stays
  // below 100 until the check has passed.
  const std::int64_t shownPosition = FCheckFollows ? std::min(APosition, ATotalSize - 1) : APosition;
  const QString percent = PercentText(shownPosition, ATotalSize, FLocale);
  const std::int64_t now = FClock->NowMs();
  FRowSpeed.Add(now, APosition);
  FRunProgress.Written(FCurRow - 1, now, ATotalSize, APosition);
  // The done cell remembers what was shown: cells change only with the percentage.
  if (FGrid.Cells(ColDone, FCurRow) != percent)
    ShowProgress(percent, ATotalSize);
  DeliverNotes();
  FFrontEnd.ShowJobFigures(FCurRow, false, ATotalSize, APosition);
  ShowRunProgress();
  AStop = FAbort;
  FFrontEnd.ProcessEvents();
}

void TBatch::IsoBuilderCheckProgress(IIsoBuilder *, std::int64_t ATotal, std::int64_t APosition, bool &AStop)
{
  const QString text = CheckingText(CheckPercentText(APosition, ATotal));
  if (FGrid.Cells(ColDone, FCurRow) != text) {
    SetCell(ColDone, text);
    SetCell(ColElapsed, QString::number(ElapsedSeconds(FClock->NowMs() - FStartTime)));
  }
  DeliverNotes();
  FFrontEnd.ShowJobFigures(FCurRow, true, ATotal, APosition);
  AStop = FAbort;
  FFrontEnd.ProcessEvents();
}

QStringList TBatch::PlannedImagePaths() const
{
  return PlanImagePaths(FBDMVFolders.Folders(), NameOptions());
}

TImageNameOptions TBatch::NameOptions() const
{
  return TImageNameOptions{OutputFolderPrefix(FFrontEnd.ISOPathText()), FFrontEnd.SpaceToDot(),
                           FFrontEnd.ExcludePatterns(), StandardImageFolders(FFrontEnd.ForceBDMVFolder())};
}

// Every image name is decided here, once, before the first job: a job that
// is skipped or fails changes no other job's name. So is every image's
// size, for the run's total. Reading the images in the output folder and
// scanning the movies waits for the disk, so it runs on the worker thread.
void TBatch::PlanImages()
{
  std::vector<int> todo;
  for (int index = 0; index < static_cast<int>(FBDMVFolders.Count()); ++index)
    if (TrimControl(FGrid.Cells(ColDone, index + 1)) != DoneText)
      todo.push_back(index);
  struct TPlans {
    QStringList Paths;
    QList<TPlannedSize> Sizes;
    std::vector<QStringList> Notes;
  };
  auto planned = std::make_shared<TPlans>();
  FWorker.Start(
      [this, planned, todo, folders = FBDMVFolders.Folders(), options = NameOptions(), sizeOptions = SizeOptions()] {
        planned->Paths = PlanImagePaths(folders, options, &planned->Notes);
        planned->Sizes = PlanRunSizes(FSizePlanner, folders, sizeOptions, options.OutputPrefix, planned->Paths,
                                      [this] { return FAbort.load(); }, todo);
      },
      [this, planned, todo](std::exception_ptr AError) {
        if (AError || FAbort) {
          FinishRun(AError);
          return;
        }
        try {
          FPlannedPaths = planned->Paths;
          FPlannedSizes = planned->Sizes;
          FPlanNotes = planned->Notes;
          FRevisits.clear();
          // A movie over the size limit fails before a byte is written: none
          // of its bytes are the run's to write.
          const std::optional<std::uint64_t> limit = FFrontEnd.MaxImageSize();
          std::map<int, std::int64_t> sizes;
          for (int index : todo) {
            const std::int64_t bytes = FPlannedSizes[index].Bytes;
            sizes[index] = ExceedsMaxImageSize(limit, bytes) ? 0 : bytes;
            ShowPlannedSize(FBDMVFolders.At(index), FPlannedSizes[index]);
          }
          FRunProgress.StartRun(FClock->NowMs(), sizes);
          FRunStartImages.Take(FPlannedPaths);
          FFrontEnd.ShowJobImages(FPlannedPaths, FPlannedSizes);
          ShowRunProgress();
          FNextIndex = 0;
          StartNextJob();
        } catch (...) {
          FinishRun(std::current_exception());
        }
      });
}

QString TBatch::ImagePath(qsizetype AIndex) const
{
  const auto found = FImagePaths.find(AIndex);
  return found == FImagePaths.end() ? QString() : found->second;
}

QString TBatch::FailureOf(qsizetype AIndex) const
{
  const auto found = FFailures.find(AIndex);
  return found == FFailures.end() ? QString() : found->second;
}

QString TBatch::SkipReasonOf(qsizetype AIndex) const
{
  const auto found = FSkipped.find(AIndex);
  return found == FSkipped.end() ? QString() : found->second;
}

QStringList TBatch::WarningsOf(qsizetype AIndex) const
{
  const auto found = FWarnings.find(AIndex);
  return found == FWarnings.end() ? QStringList() : found->second;
}

std::shared_ptr<IIsoBuilder> TBatch::CreateBuilder()
{
  std::shared_ptr<IIsoBuilder> builder = FBuilderFactory ? FBuilderFactory() : nullptr;
  if (!builder)
    throw EBatchError("No image builder could be created.");
  builder->SetOnProgress(FWorker.ProgressRelay());
  builder->SetUDFRevision(TUDFRevision::udfRev250);
  builder->SetClaimTimeout(FFrontEnd.ClaimTimeoutSeconds());
  builder->SetSkipExisting(FFrontEnd.SkipExisting());
  builder->SetMaxImageSize(FFrontEnd.MaxImageSize());
  UseCatalog(*builder);
  builder->SetImageLinksStayInFolder(true);
  builder->SetReplaceOnlyOwnImages(true);
  builder->SetOnNote([this](const std::string &ANote) { QueueNote(ANote); });
  FCheckFollows = FFrontEnd.VerifyAfterWrite();
  if (FCheckFollows) {
    builder->SetImageCheck(FImageCheck ? FImageCheck : VerifyingImageCheck());
    builder->SetOnCheckProgress(
        FWorker.ProgressRelay([this](std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
          IsoBuilderCheckProgress(FBuilder.get(), ATotal, APosition, AStop);
        }));
  }
  return builder;
}

// Starts the build of the next row not marked done, or finishes the run.
void TBatch::StartNextJob()
{
  const int count = static_cast<int>(FBDMVFolders.Count());
  for (;;) {
    int index = 0;
    bool revisit = false;
    if (FNextIndex < count) {
      index = FNextIndex++;
    } else if (!FRevisits.empty() && !FAbort) {
      index = FRevisits.front();
      FRevisits.pop_front();
      revisit = true;
    } else {
      break;
    }
    FCurRow = index + 1;
    if (TrimControl(FGrid.Cells(ColDone, FCurRow)) == DoneText)
      continue;
    FFailures.erase(index);
    FStopped.erase(index);
    FSkipped.erase(index);
    try {
      StartJob(index, revisit);
      return;
    } catch (...) {
      if (!GoOnAfterFailure(index, std::current_exception()))
        return;
    }
  }
  FinishRun(nullptr);
}

// Everything up to the build runs here: it reads the options and the grid.
void TBatch::StartJob(int AIndex, bool ARevisit)
{
  const QString folder = FBDMVFolders.At(AIndex);
  FStartTime = FClock->NowMs();
  FRowSpeed.Start(FStartTime);
  const QString imagePath = FPlannedPaths.at(AIndex);
  FImagePaths[AIndex] = imagePath;
  FRevisiting = ARevisit;
  FGrid.MakeRowCurrent(FCurRow);
  // Before anything can warn about the movie or fail it.
  FFrontEnd.ShowJobStart(FCurRow, imagePath);
  if (!ARevisit && static_cast<std::size_t>(AIndex) < FPlanNotes.size())
    AddWarnings(AIndex, FPlanNotes[static_cast<std::size_t>(AIndex)]);
  FBuilder->SetWaitForBusyImage(ARevisit);
  if (FFrontEnd.ForceBDMVFolder() && !IsBDMVStructureComplete(folder))
    ForceBDMVStructure(folder);
  CheckAacs(folder, AIndex);
  FBuilder->SetExcludedPaths(FRunExclusions.Paths(FPlannedPaths));
  FBuilder->SetExcludePatterns(NativePaths(FFrontEnd.ExcludePatterns()));
  FBuilder->SetRunStartImage(FRunStartImages.At(imagePath));
  // The image gets the standard folders that completion could not make in
  // the movie folder (read-only, a file in the way); the source is left alone.
  FBuilder->SetStandardFolders(StandardImageFolders(FFrontEnd.ForceBDMVFolder()));
  const QString volumeName =
      FFrontEnd.VolumeNameFromMovie() ? MovieVolumeLabel(folder, FSpaceToDot) : VolumeName;
  FWorker.Start(
      [builder = FBuilder.get(), folder = ToNativePath(folder), image = ToNativePath(imagePath),
       volume = volumeName.toStdString()] { builder->Build(folder, image, volume); },
      [this, AIndex](std::exception_ptr AError) {
        try {
          JobBuilt(AIndex, AError);
        } catch (...) {
          FinishRun(std::current_exception());
        }
      });
}

void TBatch::JobBuilt(int AIndex, std::exception_ptr AError)
{
  DeliverNotes();
  if (AError) {
    if (!GoOnAfterFailure(AIndex, AError))
      return;
  } else {
    FGrid.SetCells(ColDone, FCurRow, DoneText);
    FGrid.SetCells(ColElapsed, FCurRow, QString::number(ElapsedSeconds(FClock->NowMs() - FStartTime)));
    FGrid.Repaint();
    FRunProgress.Done(AIndex, FClock->NowMs());
    FFrontEnd.ShowJobEnd(FCurRow, TJobEnd::Done, QString());
    ShowRunProgress();
  }
  if (FAbort)
    FinishRun(nullptr);
  else
    StartNextJob();
}

// A failure ends the run, unless the run keeps going; a Stop always does.
void TBatch::MarkSkipped(int AIndex, const QString &AReason)
{
  FSkipped[AIndex] = AReason;
  FRunProgress.Skipped(AIndex, FClock->NowMs());
  FFrontEnd.ShowJobEnd(FCurRow, TJobEnd::Skipped, AReason);
  ShowRunProgress();
}

// True when the run goes on with the next row.
bool TBatch::GoOnAfterFailure(int AIndex, std::exception_ptr AError)
{
  QString message;
  // A stop the builder noticed itself (a signal, on the command line) ends
  // the run as Stop does.
  bool stopped = false;
  try {
    std::rethrow_exception(AError);
  } catch (const EIsoBuilderBusy &ABusy) {
    // Not settled: the worker building it may yet go away without an
    // image. The run comes back to it before it ends.
    if (!FRevisiting) {
      FRevisits.push_back(AIndex);
      AddWarnings(AIndex, {FromNativePath(ABusy.what()) +
                           QStringLiteral(": this run comes back to it before it ends")});
      return true;
    }
    MarkSkipped(AIndex, FromNativePath(ABusy.what()));
    return true;
  } catch (const EIsoBuilderUpToDate &AKept) {
    // Its image is there and holds the movie: done, without a build.
    MarkUpToDate(AIndex, FromNativePath(AKept.what()));
    return true;
  } catch (const EIsoBuilderSkipped &ASkip) {
    // Neither a failure nor a stop: the run goes on, keep going or not.
    MarkSkipped(AIndex, FromNativePath(ASkip.what()));
    return true;
  } catch (const std::exception &AException) {
    // A path in the message keeps its bytes, as the paths of the rows do.
    message = FromNativePath(AException.what());
    stopped = dynamic_cast<const EIsoBuilderStopped *>(&AException) != nullptr;
  } catch (...) {
    FinishRun(AError);
    return false;
  }
  FFailures[AIndex] = message;
  if (stopped)
    FStopped.insert(AIndex);
  // A build the user stopped (whatever the builder made of the stop) keeps
  // its figures, which say how far it came.
  if (!stopped && !FAbort)
    MarkFailed(AIndex);
  FFrontEnd.ShowJobEnd(FCurRow, stopped ? TJobEnd::Stopped : TJobEnd::Failed, message);
  if (!FKeepGoing || FAbort || stopped) {
    FinishRun(AError);
    return false;
  }
  FFrontEnd.ShowJobFailure(FCurRow, message);
  return true;
}

// A failed row reads so once its box has gone; a stopped one keeps its
// last figures, which say how far it came.
void TBatch::MarkFailed(int AIndex)
{
  SetCell(ColDone, FailedText());
  SetCell(ColSpeed, QString());
  FRunProgress.Failed(AIndex, FClock->NowMs());
  ShowRunProgress();
}

void TBatch::MarkUpToDate(int AIndex, const QString &AReason)
{
  FSkipped[AIndex] = AReason;
  SetCell(ColDone, DoneText);
  SetCell(ColElapsed, QString::number(ElapsedSeconds(FClock->NowMs() - FStartTime)));
  FRunProgress.Kept(AIndex, FClock->NowMs());
  FFrontEnd.ShowJobEnd(FCurRow, TJobEnd::Skipped, AReason);
  ShowRunProgress();
}

void TBatch::ShowRunProgress()
{
  FFrontEnd.ShowRunProgress(FRunProgress.Progress());
}

void TBatch::FinishRun(std::exception_ptr AError)
{
  if (!FRunFinished) {
    FRunFinished = true;
    FRunError = AError;
  }
  FWorker.Wake();
}

void TBatch::CheckAacs(const QString &AFolder, int AIndex)
{
  AddWarnings(AIndex, AacsWarnings(AFolder, udf::TPathPatterns(NativePaths(FFrontEnd.ExcludePatterns()))));
}

void TBatch::AddWarnings(int AIndex, const QStringList &AWarnings)
{
  if (AWarnings.isEmpty())
    return;
  FWarnings[AIndex].append(AWarnings);
  FFrontEnd.ShowJobWarnings(FCurRow, AWarnings);
}

// On the worker thread.
void TBatch::QueueNote(const std::string &ANote)
{
  const std::lock_guard lock(FNotesMutex);
  FPendingNotes.append(FromNativePath(ANote));
}

void TBatch::DeliverNotes()
{
  QStringList notes;
  {
    const std::lock_guard lock(FNotesMutex);
    notes = std::exchange(FPendingNotes, {});
  }
  AddWarnings(FCurRow - 1, notes);
}

// A line per warned movie below the end message, so that a person who
// watched no terminal still reads them.
QString TBatch::EndMessageText() const
{
  QString text = Translated(EndMessage);
  if (!FFailures.empty()) {
    text += u'\n' + Translated(FailuresHeading);
    for (const auto &[index, failure] : FFailures)
      text += u'\n' + FBDMVFolders.At(index) + QStringLiteral(": ") + failure;
  }
  for (const auto &[index, warnings] : FWarnings)
    text += u'\n' + FBDMVFolders.At(index) + QStringLiteral(": ") + warnings.join(QStringLiteral("; "));
  return text;
}

void TBatch::EndRun()
{
  FRunning = false;
  FRunProgress.EndRun();
  ShowRunProgress();
  FFrontEnd.SetBusy(false);
  FFrontEnd.SetWaitCursor(false);
}

void TBatch::ShowProgress(const QString &APercent, std::int64_t ATotalSize)
{
  const std::int64_t seconds = ElapsedSeconds(FClock->NowMs() - FStartTime);
  SetCell(ColDone, APercent);
  SetCell(ColSize, SizeText(ATotalSize, FLocale));
  SetCell(ColSpeed, SpeedText(FRowSpeed.BytesPerSecond(), FLocale));
  SetCell(ColElapsed, QString::number(seconds));
  SetCell(ColDisc, DiscText(ATotalSize));
}

void TBatch::SetCell(int ACol, const QString &AText)
{
  FGrid.SetCells(ACol, FCurRow, AText);
  FGrid.RepaintCell(ACol, FCurRow);
}

void TBatch::SortAndRefresh()
{
  FBDMVFolders.Sort();
  RefreshBDMVFolders();
}

void TBatch::ApplyDeferredSearches()
{
  if (FDeferredSearches.isEmpty())
    return;
  const QStringList paths = std::exchange(FDeferredSearches, {});
  DropFolders(paths);
}
