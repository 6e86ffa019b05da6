// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The batch conversion: the list of movie folders shown as job rows, the run
// that turns every row not yet marked done into one image, and the progress
// handler that fills the running row. Front-ends (the window, the command
// line) own the grid and call these operations from their handlers, on
// their one thread. Only the image builds run elsewhere: on a worker thread
// (TBuildWorker), whose reports and ends come back to the front-end's thread.
//
// The run is a small state machine driven from the front-end's event loop:
// StartNextJob prepares the next row not marked done and starts its build on
// the worker, JobBuilt takes the build's end and marks the row, then starts
// the next one, until FinishRun. acStartExecute starts the machine and waits
// in a local event loop until the run has finished, so for its callers it
// still returns when the run is over. Because every step runs from an
// event, a modal box opened during the run (About, a menu) holds neither a
// chunk nor an image boundary: the run goes on under it.

#include "batch/BDMVFolderList.h"
#include "batch/BatchFrontEnd.h"
#include "batch/BuildWorker.h"
#include "batch/FolderSearchWorker.h"
#include "batch/ImageSizePlanner.h"
#include "batch/IsoBuilderFactory.h"
#include "batch/JobGrid.h"
#include "batch/MonotonicClock.h"
#include "batch/RunExclusions.h"
#include "batch/RunProgress.h"
#include "batch/SpeedWindow.h"
#include "catalog/ImageNamePlan.h"
#include "catalog/RunStartImages.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <memory>
#include <mutex>

class TBatch {
public:
  // Without a clock the steady clock is used; ALocale decides the list
  // collation and the decimal separator of the progress figures.
  TBatch(IJobGrid &AGrid, IBatchFrontEnd &AFrontEnd, TIsoBuilderFactory ABuilderFactory,
         std::shared_ptr<const IMonotonicClock> AClock = nullptr, const QLocale &ALocale = QLocale());

  const TBDMVFolderList &BDMVFolders() const { return FBDMVFolders; }

  // Appends the movie folders found at or below AFolder; neither sorts nor refreshes.
  void SearchBDMVFolders(const QString &AFolder);
  // Rewrites every job row from the list, clearing all done marks and figures.
  void RefreshBDMVFolders();
  // The Add action once the user has picked AChosenFolder: search, sort, refresh.
  void AddBDMVFolders(const QString &AChosenFolder);
  // Folders dropped on the grid: each existing folder is searched, then the
  // list is sorted and refreshed once. During a run the change waits until
  // the run has ended, so the run never sees its rows move under it. With a
  // front-end that searches in the background, the search runs on its own
  // thread; folders dropped meanwhile are searched after it, in order.
  void DropFolders(const QStringList &APaths);
  // A background search (with the drops queued behind it) is running.
  bool IsSearching() const { return FSearchWorker.IsRunning(); }
  // What the background search is doing; meaningful while IsSearching.
  TFolderSearchWorker::TProgress SearchProgress() const { return FSearchWorker.Progress(); }
  // Ends the background search at its next folder entry and drops the
  // searches queued behind it; the movies it found so far are listed.
  void StopSearch();
  // Removes the entries whose rows are selected; keeps the order of the rest.
  // Remove and Clear do nothing during a run (the window disables them).
  void acRemoveBDMVFoldersExecute();
  void acClearBDMVFoldersExecute();

  // Runs the batch; returns when it has finished or stopped, throws when a
  // job fails (that row keeps its last figures and no done mark).
  void acStartExecute();
  // Keep going: a failed job is recorded and shown, and the run goes on with
  // the next row; a Stop still ends the run. Off unless a front-end asks.
  void SetKeepGoing(bool AValue) { FKeepGoing = AValue; }
  // Asks the run to stop: at the next chunk, or after the current image;
  // ends a background search as StopSearch does.
  void acStopExecute();
  // Shows a build's progress; runs on the front-end's thread, once per chunk.
  void IsoBuilderProgress(IIsoBuilder *Sender, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop);
  // Progress of the check after writing: the done cell says "校验45%".
  void IsoBuilderCheckProgress(IIsoBuilder *Sender, std::int64_t ATotal, std::int64_t APosition, bool &AStop);
  // The check run on every image when the front-end asks for verification;
  // the verifier (libudfread, libbluray) unless a test hands in another.
  void SetImageCheck(TImageCheck AValue) { FImageCheck = std::move(AValue); }

  bool IsRunning() const { return FRunning; }
  bool AbortRequested() const { return FAbort; }
  // Grid row of the job the run visited last (0 before any).
  int CurRow() const { return FCurRow; }
  // The image paths a run started now would give the entries, in list
  // order (ImageNamePlan.h): what a dry run lists.
  QStringList PlannedImagePaths() const;
  // The size of each image of APlannedPaths (PlannedImagePaths) as a run
  // started now would write it, in list order: what a dry run lists.
  QList<TPlannedSize> PlannedImageSizes(const QStringList &APlannedPaths);
  // Plans the listed movies' image sizes again in the background and shows
  // them in their rows (a front-end that plans in the background: after an
  // option that changes sizes has changed).
  void PlanSizes();
  bool IsPlanningSizes() const { return FSizePlanner.IsPlanning(); }
  // The latest run's progress as a whole.
  TRunProgress RunProgress() const { return FRunProgress.Progress(); }
  // The image path the run chose for entry AIndex; empty before its first build.
  QString ImagePath(qsizetype AIndex) const;
  // Why the latest build of entry AIndex failed; empty when it did not.
  QString FailureOf(qsizetype AIndex) const;
  // True when that failure was a stop (the builder's EIsoBuilderStopped).
  bool WasStopped(qsizetype AIndex) const { return FStopped.contains(AIndex); }
  // Why the latest run skipped entry AIndex (another worker's claim, an
  // image kept); empty when it did not.
  QString SkipReasonOf(qsizetype AIndex) const;
  // The warnings the latest run gave about entry AIndex (AacsWarnings).
  QStringList WarningsOf(qsizetype AIndex) const;

private:
  std::shared_ptr<IIsoBuilder> CreateBuilder();
  TImageNameOptions NameOptions() const;
  void PlanImages();
  void StartNextJob();
  void StartJob(int AIndex, bool ARevisit);
  void JobBuilt(int AIndex, std::exception_ptr AError);
  bool GoOnAfterFailure(int AIndex, std::exception_ptr AError);
  void FinishRun(std::exception_ptr AError);
  void EndRun();
  void CheckAacs(const QString &AFolder, int AIndex);
  void AddWarnings(int AIndex, const QStringList &AWarnings);
  void QueueNote(const std::string &ANote);
  void DeliverNotes();
  QString EndMessageText() const;
  void ShowProgress(const QString &APercent, std::int64_t ATotalSize);
  TImageSizeOptions SizeOptions() const;
  void ShowPlannedSize(const QString &AFolder, const TPlannedSize &ASize);
  QString SizeWarning(const TPlannedSize &ASize) const;
  void MarkFailed(int AIndex);
  void MarkUpToDate(int AIndex, const QString &AReason);
  // A row that ends without a build and without a failure; the run's totals
  // count it as settled.
  void MarkSkipped(int AIndex, const QString &AReason);
  void ShowRunProgress();
  void SetCell(int ACol, const QString &AText);
  void SortAndRefresh();
  void ApplyDeferredSearches();
  void StartQueuedSearch();
  void SearchDone(const QStringList &AFound);

  IJobGrid &FGrid;
  IBatchFrontEnd &FFrontEnd;
  TIsoBuilderFactory FBuilderFactory;
  std::shared_ptr<const IMonotonicClock> FClock;
  QLocale FLocale;

  TBDMVFolderList FBDMVFolders;
  // The image of every entry, planned when the run starts (ImageNamePlan.h),
  // with what the plan has to say of each.
  QStringList FPlannedPaths;
  std::vector<QStringList> FPlanNotes;
  // Rows another live worker was building when the run came to them: the
  // run comes back to them before it ends. Whether the job under way is such
  // a second visit.
  std::deque<int> FRevisits;
  bool FRevisiting = false;
  bool FSpaceToDot = false; // as the run started
  std::map<qsizetype, QString> FImagePaths;
  std::map<qsizetype, QString> FFailures;
  std::set<qsizetype> FStopped;
  std::map<qsizetype, QString> FSkipped;
  std::map<qsizetype, QStringList> FWarnings;
  // The planned image sizes of the run, in list order (-1: unknown).
  QList<TPlannedSize> FPlannedSizes;
  TRunProgressMeter FRunProgress;
  TSpeedWindow FRowSpeed; // of the row being written
  // Notes of the build in progress, given on the worker thread and shown
  // on the front-end's.
  std::mutex FNotesMutex;
  QStringList FPendingNotes;
  TRunExclusions FRunExclusions;
  TRunStartImages FRunStartImages;
  QStringList FDeferredSearches;
  QStringList FQueuedSearches; // behind the background search
  // After the list: a search still running is stopped and waited for first.
  TFolderSearchWorker FSearchWorker;
  // After the list too: its thread goes before the rows it reports to.
  TImageSizePlanner FSizePlanner;

  std::shared_ptr<IIsoBuilder> FBuilder; // during a run
  // After the builder: goes first, waiting for a build that still uses it.
  TBuildWorker FWorker;
  QString FOutputPrefix;
  int FNextIndex = 0;
  bool FRunFinished = false;
  std::exception_ptr FRunError;

  TImageCheck FImageCheck;
  bool FKeepGoing = false;
  bool FCheckFollows = false; // the run checks every image after writing it
  bool FRunning = false;
  std::atomic<bool> FAbort = false;
  int FCurRow = 0;
  std::int64_t FStartTime = 0;
};
