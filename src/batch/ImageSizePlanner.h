// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plans image sizes (ImageSizePlan.h) on a thread of its own, so that the
// window shows each movie's size as soon as it is listed and never waits
// for a scan. Results are kept per folder and options: listing a movie
// again, or a run asking for the sizes of its movies, costs nothing once a
// size is known. The owner (the thread that calls Plan) gets each result
// through its Qt event loop.

#include "batch/ImageSizePlan.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class QObject;

class TImageSizePlanner {
public:
  using TPlanFunction = std::function<TPlannedSize(const QString &AFolder, const TImageSizeOptions &AOptions)>;
  using TPlannedHandler = std::function<void(const QString &AFolder, const TPlannedSize &ASize)>;

  explicit TImageSizePlanner(TPlanFunction APlan = PlanImageSize);
  // Drops what is still waiting and waits for the plan under way.
  ~TImageSizePlanner();
  TImageSizePlanner(const TImageSizePlanner &) = delete;
  TImageSizePlanner &operator=(const TImageSizePlanner &) = delete;

  // Needs a QCoreApplication. Plans AFolders in order in the background
  // and hands each size to AOnPlanned on the calling thread; sizes already
  // known go to it before Plan returns. Replaces what was still waiting
  // (and its handler).
  void Plan(const QStringList &AFolders, const TImageSizeOptions &AOptions, TPlannedHandler AOnPlanned);
  // Drops what is still waiting; a plan under way still ends in the cache.
  void Cancel();
  // The size when it is known; any thread.
  std::optional<TPlannedSize> Known(const QString &AFolder, const TImageSizeOptions &AOptions) const;
  // The size, planned now on the calling thread unless known (and kept).
  TPlannedSize PlanNow(const QString &AFolder, const TImageSizeOptions &AOptions);
  // True while folders wait or one is being planned.
  bool IsPlanning() const;

private:
  struct TKey {
    QString Folder;
    TImageSizeOptions Options;
  };
  using TCacheKey = std::pair<QString, std::size_t>;

  std::size_t OptionsId(const TImageSizeOptions &AOptions) const;
  void Run();
  void Remember(const TKey &AKey, const TPlannedSize &ASize);

  TPlanFunction FPlan;
  std::unique_ptr<QObject> FOwner; // delivers results on the owner's thread
  TPlannedHandler FOnPlanned;      // the owner's; read only there
  unsigned FGeneration = 0;        // of FOnPlanned, owner only

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::pair<TKey, unsigned>> FWaiting;
  bool FBusy = false;
  bool FQuit = false;
  // Options seen so far, numbered: a key holds the number, not a copy.
  mutable std::vector<TImageSizeOptions> FOptionSets;
  std::map<TCacheKey, TPlannedSize> FCache;
  std::thread FThread;
};
