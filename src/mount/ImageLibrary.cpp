// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/ImageLibrary.h"

#include "batch/BDMVFolderList.h"
#include "batch/FolderSearch.h"
#include "catalog/ImageNamePlan.h"
#include "batch/NativePath.h"

#include <QLocale>

namespace {

// A movie that could not be planned is not tried again at every listing.
constexpr std::chrono::seconds FailedRetry{60};

} // namespace

TImageLibrary::TImageLibrary(const TMountOptions &AOptions, TMountLog ALog)
    : FOptions(AOptions), FLog(std::move(ALog)), FPlanner(AOptions)
{
}

TListedImage TImageLibrary::Listed(const std::string &AName, const TMovie &AMovie)
{
  return {AName, AMovie.Size.load(), AMovie.Memory.Identity.RecordingTime};
}

std::shared_ptr<TImageLibrary::TMovie> TImageLibrary::NewMovie(const QString &AFolder)
{
  auto movie = std::make_shared<TMovie>();
  movie->Folder = AFolder;
  movie->Memory.Identity = DefaultImageIdentity();
  // Planned once for its size, and dropped until its image is opened.
  const auto plan = FPlanner.Plan(AFolder, movie->Memory);
  movie->Size = plan->Size();
  return movie;
}

void TImageLibrary::Refresh()
{
  const std::lock_guard refreshing(FRefreshing);
  FLastRefresh = std::chrono::steady_clock::now();
  // The batch's own search, order and names, so that a movie has the name
  // `batch` would give its image.
  TBDMVFolderList folders;
  for (const QString &folder : FOptions.Folders)
    SearchBDMVFolders(folders, folder);
  folders.Sort();
  const QStringList names = PlanFreeImageNames(folders.Folders(), FOptions.SpaceToDot);

  std::map<QString, std::shared_ptr<TMovie>> known;
  {
    const std::lock_guard lock(FMutex);
    for (const auto &[name, movie] : FMovies)
      known[movie->Folder] = movie;
  }
  std::map<std::string, std::shared_ptr<TMovie>> listed;
  const auto now = std::chrono::steady_clock::now();
  for (qsizetype i = 0; i < folders.Count(); ++i) {
    const QString &folder = folders.At(i);
    std::shared_ptr<TMovie> movie;
    if (const auto found = known.find(folder); found != known.end()) {
      movie = found->second;
    } else {
      if (const auto failed = FFailed.find(folder); failed != FFailed.end() && now - failed->second < FailedRetry)
        continue;
      try {
        movie = NewMovie(folder);
        FFailed.erase(folder);
      } catch (const std::exception &AError) {
        FFailed[folder] = now;
        FLog("'" + ToNativePath(folder) + "' is not served: " + AError.what());
        continue;
      }
    }
    listed[ToNativePath(names[i])] = movie;
  }
  const std::lock_guard lock(FMutex);
  FMovies = std::move(listed);
}

void TImageLibrary::RefreshIfOlder(std::chrono::milliseconds AMaxAge)
{
  std::unique_lock refreshing(FRefreshing, std::try_to_lock);
  if (!refreshing.owns_lock() || std::chrono::steady_clock::now() - FLastRefresh < AMaxAge)
    return;
  refreshing.unlock();
  Refresh();
}

std::vector<TListedImage> TImageLibrary::List() const
{
  const std::lock_guard lock(FMutex);
  std::vector<TListedImage> images;
  images.reserve(FMovies.size());
  for (const auto &[name, movie] : FMovies)
    images.push_back(Listed(name, *movie));
  return images;
}

std::shared_ptr<TImageLibrary::TMovie> TImageLibrary::MovieNamed(const std::string &AName) const
{
  const std::lock_guard lock(FMutex);
  const auto found = FMovies.find(AName);
  return found == FMovies.end() ? nullptr : found->second;
}

std::optional<TListedImage> TImageLibrary::Find(const std::string &AName) const
{
  const auto movie = MovieNamed(AName);
  if (!movie)
    return std::nullopt;
  return Listed(AName, *movie);
}

std::shared_ptr<TPlannedImage> TImageLibrary::Open(const std::string &AName)
{
  const auto movie = MovieNamed(AName);
  if (!movie)
    throw ENoSuchImage("no image named '" + AName + "'");
  const std::lock_guard planning(movie->Planning);
  if (auto plan = movie->Open.lock())
    return plan;
  auto plan = FPlanner.Plan(movie->Folder, movie->Memory);
  movie->Size = plan->Size();
  movie->Open = plan;
  return plan;
}
