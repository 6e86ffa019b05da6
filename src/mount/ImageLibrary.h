// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The images a mount serves: one per movie folder found below the mount's
// folders, named as a batch names them, each with the size of its latest
// plan. A movie keeps only its identity and proofs between plans; its
// plan exists while its image is open (all readers share it) and is made
// again at the next open, so a movie whose files changed gets a new plan
// once nobody has its image open, while an open image keeps its plan and
// size until it is closed.

#include "mount/MountOptions.h"
#include "mount/MoviePlanner.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// No image of that name is listed.
class ENoSuchImage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TListedImage {
  std::string Name; // file name, bytes as the file system shows them
  std::uint64_t Size = 0;
  std::int64_t Time = 0; // seconds since 1970: when the movie was first planned
};

using TMountLog = std::function<void(const std::string &ALine)>;

class TImageLibrary {
public:
  TImageLibrary(const TMountOptions &AOptions, TMountLog ALog);

  // Searches the folders again: movies found for the first time are
  // planned (and their .ssif proven), movies gone leave the listing.
  void Refresh();
  // Refresh, unless the latest began less than AMaxAge ago or one is
  // under way (then the listing stays as it is).
  void RefreshIfOlder(std::chrono::milliseconds AMaxAge);

  std::vector<TListedImage> List() const;
  std::optional<TListedImage> Find(const std::string &AName) const;
  // The plan the image's readers share, made now when nobody has it
  // open. Throws ENoSuchImage, or naming the file and reason when it cannot
  // be planned.
  std::shared_ptr<TPlannedImage> Open(const std::string &AName);

private:
  struct TMovie {
    QString Folder;
    TMovieMemory Memory;
    std::atomic<std::uint64_t> Size{0};
    std::mutex Planning; // one plan at a time; guards Memory and Open
    std::weak_ptr<TPlannedImage> Open;
  };
  std::shared_ptr<TMovie> NewMovie(const QString &AFolder);
  std::shared_ptr<TMovie> MovieNamed(const std::string &AName) const;
  static TListedImage Listed(const std::string &AName, const TMovie &AMovie);

  const TMountOptions &FOptions;
  TMountLog FLog;
  TMoviePlanner FPlanner;
  mutable std::mutex FMutex; // FMovies
  std::map<std::string, std::shared_ptr<TMovie>> FMovies;
  std::mutex FRefreshing;
  std::chrono::steady_clock::time_point FLastRefresh{};
  // Folders whose movie could not be planned, and when: tried again after a while.
  std::map<QString, std::chrono::steady_clock::time_point> FFailed;
};
