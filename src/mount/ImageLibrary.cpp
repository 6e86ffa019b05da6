// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/ImageLibrary.h"

#include "batch/BDMVFolderList.h"
#include "batch/FolderSearch.h"
#include "batch/NativePath.h"
#include "catalog/ImageFileName.h"
#include "catalog/ImageNamePlan.h"
#include "image/SsifSharing.h"

#include <QSet>

#include <algorithm>

namespace {

// A movie that could not be planned is not tried again at every listing.
constexpr std::chrono::seconds FailedRetry{60};
// A size asked for is the size of a plan made at most this long ago; the
// kernel keeps what it was told as long (see FuseMount.cpp).
constexpr std::chrono::milliseconds CheckMaxAge{1000};

std::int64_t SteadyNow()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string NameMemoryPath(const TMountOptions &AOptions, const TMountLog &ALog)
{
  try {
    return TNameMemory::PathFor(AOptions.Folders, AOptions.SpaceToDot);
  } catch (const std::exception &AError) {
    ALog(std::string("the names given are not remembered for the next mount: ") + AError.what());
    return {};
  }
}

} // namespace

TImageLibrary::TImageLibrary(const TMountOptions &AOptions, TMountLog ALog)
    : FOptions(AOptions), FLog(std::move(ALog)), FPlanner(AOptions), FNameMemory(NameMemoryPath(AOptions, FLog))
{
  if (FNameMemory.Path().empty())
    return;
  try {
    FRemembered = FNameMemory.Load();
  } catch (const std::exception &AError) {
    FLog(std::string(AError.what()) + ": the movies are named anew");
  }
}

TImageLibrary::~TImageLibrary()
{
  StopBackgroundWork();
}

void TImageLibrary::SetNotices(TKernelNotices ANotices)
{
  FNotices = std::move(ANotices);
}

void TImageLibrary::SetOwnDevice(dev_t ADevice)
{
  const std::lock_guard refreshing(FRefreshing);
  FOwnDevice = ADevice;
}

void TImageLibrary::StartBackgroundWork()
{
  FProofs.Start();
}

void TImageLibrary::StopBackgroundWork()
{
  FProofs.Stop();
}

TListedImage TImageLibrary::Listed(const TMovie &AMovie)
{
  return {AMovie.Name, AMovie.Node, AMovie.Size.load(), AMovie.Time};
}

std::shared_ptr<TImageLibrary::TMovie> TImageLibrary::NewMovie(const QString &AFolder, const QString &AName)
{
  auto movie = std::make_shared<TMovie>();
  movie->Node = FNextNode++;
  movie->Folder = AFolder;
  movie->Name = ToNativePath(AName);
  movie->Memory.Identity = DefaultImageIdentity();
  movie->Time = movie->Memory.Identity.RecordingTime;
  // Planned once for its size, and dropped until its image is opened.
  std::vector<TSsifToProve> proofs;
  {
    const std::lock_guard planning(movie->Planning);
    movie->Size = PlanMovie(*movie, proofs)->Size();
    movie->Checked = SteadyNow();
  }
  HandOut(movie, std::move(proofs));
  return movie;
}

std::map<QString, QString> TImageLibrary::Name(const QStringList &AFolders)
{
  std::map<QString, QString> names;
  QStringList taken;
  QSet<QString> takenKeys;
  const auto take = [&](const QString &AFolder, const QString &AName) {
    names[AFolder] = AName;
    taken.append(AName);
    takenKeys.insert(ImageNameKey(AName));
  };
  // A movie served keeps its name.
  for (const QString &folder : AFolders)
    if (const auto found = FFound.find(folder); found != FFound.end())
      take(folder, FromNativePath(found->second->Name));
  // One found again (at a new mount, or back after a while) takes its
  // earlier name back where that is free, in the order the batch names.
  QStringList rest;
  std::vector<QString> returning;
  for (const QString &folder : AFolders)
    if (!names.contains(folder))
      returning.push_back(folder);
  std::stable_sort(returning.begin(), returning.end(),
                   [](const QString &A, const QString &B) { return ToNativePath(A) < ToNativePath(B); });
  for (const QString &folder : returning) {
    const auto remembered = FRemembered.find(folder);
    if (remembered != FRemembered.end() && !takenKeys.contains(ImageNameKey(remembered->second)))
      take(folder, remembered->second);
  }
  for (const QString &folder : AFolders)
    if (!names.contains(folder))
      rest.append(folder);
  if (!rest.isEmpty()) {
    const QStringList fresh = PlanFreeImageNames(rest, FOptions.SpaceToDot, taken);
    for (qsizetype i = 0; i < rest.size(); ++i)
      take(rest[i], fresh[i]);
  }
  // Remembered: every movie found, and those gone whose name is still free.
  TRememberedNames remembered = FRemembered;
  std::erase_if(remembered, [&](const auto &AEntry) {
    return !names.contains(AEntry.first) && takenKeys.contains(ImageNameKey(AEntry.second));
  });
  for (const auto &[folder, name] : names)
    remembered[folder] = name;
  if (remembered != FRemembered) {
    FRemembered = std::move(remembered);
    Remember();
  }
  return names;
}

void TImageLibrary::Remember()
{
  if (FNameMemory.Path().empty())
    return;
  try {
    FNameMemory.Save(FRemembered);
    FMemoryFailed = false;
  } catch (const std::exception &AError) {
    if (!FMemoryFailed)
      FLog(std::string("the names given are not remembered for the next mount: ") + AError.what());
    FMemoryFailed = true;
  }
}

void TImageLibrary::Refresh()
{
  const std::lock_guard refreshing(FRefreshing);
  RefreshLocked();
}

void TImageLibrary::RefreshLocked()
{
  FLastRefresh = std::chrono::steady_clock::now();
  TBDMVFolderList folders;
  TFolderSearchControl control;
  control.SkippedDevice = FOwnDevice;
  for (const QString &folder : FOptions.Folders)
    SearchBDMVFolders(folders, folder, control);
  folders.Sort();
  const std::map<QString, QString> names = Name(folders.Folders());

  std::map<QString, std::shared_ptr<TMovie>> found;
  std::vector<std::shared_ptr<TMovie>> added;
  const auto now = std::chrono::steady_clock::now();
  for (const QString &folder : folders.Folders()) {
    if (const auto known = FFound.find(folder); known != FFound.end()) {
      found[folder] = known->second;
      continue;
    }
    if (const auto failed = FFailed.find(folder); failed != FFailed.end() && now - failed->second < FailedRetry)
      continue;
    try {
      auto movie = NewMovie(folder, names.at(folder));
      FFailed.erase(folder);
      found[folder] = movie;
      added.push_back(std::move(movie));
    } catch (const std::exception &AError) {
      FFailed[folder] = now;
      FLog("'" + ToNativePath(folder) + "' is not served: " + AError.what());
    }
  }
  std::vector<std::string> changedNames;
  {
    const std::lock_guard lock(FMutex);
    // The gone first: a movie moved to another folder is a movie added that
    // may take the name its folder had before.
    for (const auto &[folder, movie] : FFound) {
      if (found.contains(folder))
        continue;
      movie->Gone = true;
      FNames.erase(movie->Name);
      changedNames.push_back(movie->Name);
      if (movie->References == 0)
        FNodes.erase(movie->Node);
    }
    for (const auto &movie : added) {
      FNodes[movie->Node] = movie;
      FNames[movie->Name] = movie;
      changedNames.push_back(movie->Name);
    }
  }
  FFound = std::move(found);
  // The kernel may hold a name gone, or know a name added as missing.
  if (FNotices.NameChanged)
    for (const std::string &name : changedNames)
      FNotices.NameChanged(name);
}

bool TImageLibrary::RefreshIfOlder(std::chrono::milliseconds AMaxAge)
{
  std::unique_lock refreshing(FRefreshing, std::try_to_lock);
  if (!refreshing.owns_lock() || std::chrono::steady_clock::now() - FLastRefresh < AMaxAge)
    return false;
  // Still holding it: a request that comes meanwhile finds a search under
  // way, not a second one to make.
  RefreshLocked();
  return true;
}

std::vector<TListedImage> TImageLibrary::List() const
{
  const std::lock_guard lock(FMutex);
  std::vector<TListedImage> images;
  images.reserve(FNames.size());
  for (const auto &[name, movie] : FNames)
    images.push_back(Listed(*movie));
  return images;
}

std::optional<TListedImage> TImageLibrary::Lookup(const std::string &AName)
{
  const std::lock_guard lock(FMutex);
  const auto found = FNames.find(AName);
  if (found == FNames.end())
    return std::nullopt;
  ++found->second->References;
  return Listed(*found->second);
}

bool TImageLibrary::Reference(std::uint64_t ANode)
{
  const std::lock_guard lock(FMutex);
  const auto found = FNodes.find(ANode);
  if (found == FNodes.end() || found->second->Gone)
    return false;
  ++found->second->References;
  return true;
}

void TImageLibrary::Forget(std::uint64_t ANode, std::uint64_t ACount)
{
  const std::lock_guard lock(FMutex);
  const auto found = FNodes.find(ANode);
  if (found == FNodes.end())
    return;
  TMovie &movie = *found->second;
  movie.References -= std::min(ACount, movie.References);
  if (movie.Gone && movie.References == 0)
    FNodes.erase(found);
}

std::shared_ptr<TImageLibrary::TMovie> TImageLibrary::NodeMovie(std::uint64_t ANode) const
{
  const std::lock_guard lock(FMutex);
  const auto found = FNodes.find(ANode);
  return found == FNodes.end() || found->second->Gone ? nullptr : found->second;
}

std::optional<TListedImage> TImageLibrary::Known(std::uint64_t ANode) const
{
  const std::lock_guard lock(FMutex);
  const auto found = FNodes.find(ANode);
  if (found == FNodes.end())
    return std::nullopt;
  return Listed(*found->second);
}

std::optional<TListedImage> TImageLibrary::Attributes(std::uint64_t ANode)
{
  const auto movie = NodeMovie(ANode);
  if (!movie)
    return std::nullopt;
  // While a plan is being made its size is not known yet: the one before
  // it is told, and the new plan's maker tells the kernel to forget it.
  std::unique_lock planning(movie->Planning, std::try_to_lock);
  if (!planning.owns_lock())
    return Listed(*movie);
  if (const auto plan = movie->Open.lock())
    return TListedImage{movie->Name, movie->Node, plan->Size(), movie->Time};
  if (SteadyNow() - movie->Checked.load() < std::chrono::nanoseconds(CheckMaxAge).count())
    return Listed(*movie);
  std::vector<TSsifToProve> proofs;
  try {
    movie->Size = PlanMovie(*movie, proofs)->Size();
  } catch (const std::exception &AError) {
    FLog(movie->Name + " cannot be planned: " + AError.what());
  }
  movie->Checked = SteadyNow();
  planning.unlock();
  HandOut(movie, std::move(proofs));
  return Listed(*movie);
}

std::shared_ptr<TPlannedImage> TImageLibrary::Open(std::uint64_t ANode)
{
  const auto movie = NodeMovie(ANode);
  if (!movie)
    throw ENoSuchImage("no image has the node " + std::to_string(ANode));
  std::vector<TSsifToProve> proofs;
  std::shared_ptr<TPlannedImage> plan;
  {
    const std::lock_guard planning(movie->Planning);
    if (auto open = movie->Open.lock())
      return open;
    plan = PlanMovie(*movie, proofs);
    movie->Size = plan->Size();
    movie->Checked = SteadyNow();
    movie->Open = plan;
    // Before the plan is served: whatever the kernel holds of the node may
    // come from another plan.
    if (FNotices.NodeChanged)
      FNotices.NodeChanged(movie->Node);
  }
  HandOut(movie, std::move(proofs));
  return plan;
}

std::shared_ptr<TPlannedImage> TImageLibrary::PlanMovie(TMovie &AMovie, std::vector<TSsifToProve> &AProofs)
{
  FSelfRequests.ForgetForThisThread();
  try {
    return FPlanner.Plan(AMovie.Folder, AMovie.Memory, AProofs);
  } catch (const std::exception &AError) {
    // Kept as it was thrown unless a request of its own explains it.
    const std::string explained = ExplainedFailure(FSelfRequests, AError.what());
    if (explained != AError.what())
      throw std::runtime_error(explained);
    throw;
  }
}

void TImageLibrary::HandOut(const std::shared_ptr<TMovie> &AMovie, std::vector<TSsifToProve> AProofs)
{
  for (TSsifToProve &proof : AProofs)
    FProofs.Add([this, movie = std::weak_ptr<TMovie>(AMovie), proof = std::move(proof)](
                    const std::function<void()> &ACheckStop) { ProveInBackground(movie, proof, ACheckStop); });
}

void TImageLibrary::ProveInBackground(const std::weak_ptr<TMovie> &AMovie, const TSsifToProve &AProof,
                                      const std::function<void()> &ACheckStop)
{
  const auto movie = AMovie.lock();
  if (!movie)
    return;
  TSsifProofOutcome outcome;
  FSelfRequests.ForgetForThisThread();
  try {
    outcome = TMoviePlanner::Prove(AProof, ACheckStop);
  } catch (const EWorkStopped &) {
    throw;
  } catch (const std::exception &AError) {
    FLog(movie->Name + ": " + AProof.Shared.Interleaved +
         " could not be proven: " + ExplainedFailure(FSelfRequests, AError.what()));
    const std::lock_guard planning(movie->Planning);
    TMoviePlanner::Forget(movie->Memory, AProof);
    return;
  }
  {
    const std::lock_guard planning(movie->Planning);
    TMoviePlanner::Record(movie->Memory, AProof, outcome);
  }
  if (outcome.Kind == TSsifProofOutcome::Refused)
    FLog(movie->Name + ": " + UnsharedSsifLine({AProof.Shared.Interleaved, outcome.Reason}));
  if (outcome.Kind != TSsifProofOutcome::Proven)
    return;
  FLog(movie->Name + ": " + SharedSsifLine(AProof.Shared));
  // The next plan shares it: the size told so far is no longer the one the
  // next open serves.
  movie->Checked = 0;
  if (FNotices.NodeChanged)
    FNotices.NodeChanged(movie->Node);
}
