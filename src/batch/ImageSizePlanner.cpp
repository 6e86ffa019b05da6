// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageSizePlanner.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>

TImageSizePlanner::TImageSizePlanner(TPlanFunction APlan)
    : FPlan(std::move(APlan)), FOwner(std::make_unique<QObject>())
{
}

TImageSizePlanner::~TImageSizePlanner()
{
  {
    const std::lock_guard lock(FMutex);
    FQuit = true;
    FWaiting.clear();
  }
  FChanged.notify_all();
  if (FThread.joinable())
    FThread.join();
}

std::size_t TImageSizePlanner::OptionsId(const TImageSizeOptions &AOptions) const
{
  const auto found = std::find(FOptionSets.begin(), FOptionSets.end(), AOptions);
  if (found != FOptionSets.end())
    return static_cast<std::size_t>(found - FOptionSets.begin());
  FOptionSets.push_back(AOptions);
  return FOptionSets.size() - 1;
}

void TImageSizePlanner::Plan(const QStringList &AFolders, const TImageSizeOptions &AOptions,
                             TPlannedHandler AOnPlanned)
{
  FOnPlanned = std::move(AOnPlanned);
  const unsigned generation = ++FGeneration;
  std::vector<std::pair<QString, TPlannedSize>> known;
  {
    const std::lock_guard lock(FMutex);
    FWaiting.clear();
    const std::size_t options = OptionsId(AOptions);
    for (const QString &folder : AFolders) {
      const auto found = FCache.find({folder, options});
      if (found != FCache.end())
        known.emplace_back(folder, found->second);
      else
        FWaiting.push_back({TKey{folder, AOptions}, generation});
    }
    if (!FWaiting.empty() && !FThread.joinable())
      FThread = std::thread([this] { Run(); });
  }
  FChanged.notify_all();
  for (const auto &[folder, size] : known)
    if (FOnPlanned)
      FOnPlanned(folder, size);
}

void TImageSizePlanner::Cancel()
{
  const std::lock_guard lock(FMutex);
  FWaiting.clear();
}

std::optional<TPlannedSize> TImageSizePlanner::Known(const QString &AFolder, const TImageSizeOptions &AOptions) const
{
  const std::lock_guard lock(FMutex);
  const auto found = FCache.find({AFolder, OptionsId(AOptions)});
  if (found == FCache.end())
    return std::nullopt;
  return found->second;
}

TPlannedSize TImageSizePlanner::PlanNow(const QString &AFolder, const TImageSizeOptions &AOptions)
{
  if (const auto known = Known(AFolder, AOptions))
    return *known;
  const TPlannedSize size = FPlan(AFolder, AOptions);
  Remember({AFolder, AOptions}, size);
  return size;
}

bool TImageSizePlanner::IsPlanning() const
{
  const std::lock_guard lock(FMutex);
  return FBusy || !FWaiting.empty();
}

void TImageSizePlanner::Remember(const TKey &AKey, const TPlannedSize &ASize)
{
  const std::lock_guard lock(FMutex);
  FCache[{AKey.Folder, OptionsId(AKey.Options)}] = ASize;
}

// The planner's thread: plans what waits, one folder at a time, until quit.
void TImageSizePlanner::Run()
{
  std::unique_lock lock(FMutex);
  for (;;) {
    FChanged.wait(lock, [this] { return FQuit || !FWaiting.empty(); });
    if (FQuit)
      return;
    const auto [key, generation] = FWaiting.front();
    FWaiting.pop_front();
    FBusy = true;
    lock.unlock();
    const TPlannedSize size = FPlan(key.Folder, key.Options);
    Remember(key, size);
    // Queued to the owner's object: dropped, not run, once the planner is gone.
    QMetaObject::invokeMethod(
        FOwner.get(),
        [this, folder = key.Folder, size, generation] {
          if (generation == FGeneration && FOnPlanned)
            FOnPlanned(folder, size);
        },
        Qt::QueuedConnection);
    lock.lock();
    FBusy = false;
  }
}
