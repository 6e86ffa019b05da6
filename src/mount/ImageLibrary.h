// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The images a mount serves: one node per movie folder found below the
// mount's folders, for as long as the movie is found, and names that point
// at nodes. A node's number is never given to another movie while the
// mount stands, so the kernel never takes one movie's size or pages for
// another's.
//
// Names: a movie keeps the name it was first served under for as long as
// it is found; a movie found later takes a free name and moves no other;
// the names are remembered (NameMemory.h), so the same library mounted
// again shows the same names; the first time they are the names a batch
// gives its images in an empty output folder (catalog/ImageNamePlan.h).
//
// Bytes: a movie keeps only its identity and proofs between plans; its plan
// exists while its image is open (all readers share it) and is made again
// at the next open, so a movie whose files changed gets a new plan once
// nobody has its image open, while an open image keeps its plan and size
// until it is closed. The size the library tells for a node is the size of
// the plan the next open serves; when a new plan is made the kernel is told
// to drop what it holds of the node before anything of it is served.

#include "mount/BackgroundWork.h"
#include "mount/MountOptions.h"
#include "mount/MoviePlanner.h"
#include "mount/NameMemory.h"
#include "mount/SelfRequests.h"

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
#include <sys/types.h>
#include <vector>

// No such image, or no longer.
class ENoSuchImage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TListedImage {
  std::string Name; // file name, bytes as the file system shows them
  std::uint64_t Node = 0;
  std::uint64_t Size = 0;
  std::int64_t Time = 0; // seconds since 1970: when the movie was first planned
};

// What the kernel is told (FUSE notifications). NodeChanged is called while
// the node's new plan waits to be served, and must drop the kernel's size
// and pages of it before it returns; NameChanged may tell it later, as it
// must not be told inside a request about the same folder.
struct TKernelNotices {
  std::function<void(std::uint64_t ANode)> NodeChanged;
  std::function<void(const std::string &AName)> NameChanged;
};

using TMountLog = std::function<void(const std::string &ALine)>;

class TImageLibrary {
public:
  TImageLibrary(const TMountOptions &AOptions, TMountLog ALog);
  ~TImageLibrary();

  void SetNotices(TKernelNotices ANotices);
  // The device of the mount itself: the search never enters it.
  void SetOwnDevice(dev_t ADevice);
  // Proofs handed out so far and from now on run in the background.
  void StartBackgroundWork();
  // Stops the proof under way and every later one.
  void StopBackgroundWork();

  // Searches the folders again: movies found for the first time are named
  // and planned, movies gone leave the listing.
  void Refresh();
  // Refresh, unless the latest began less than AMaxAge ago or one is under
  // way (then the listing stays as it is). True when it refreshed.
  bool RefreshIfOlder(std::chrono::milliseconds AMaxAge);

  std::vector<TListedImage> List() const;
  // The image of that name, and one more reference of the kernel's to its
  // node (each to be given back by Forget).
  std::optional<TListedImage> Lookup(const std::string &AName);
  // One more reference to a node the kernel was handed in a listing; false
  // when the node is gone (it must then not be handed out).
  bool Reference(std::uint64_t ANode);
  void Forget(std::uint64_t ANode, std::uint64_t ACount);
  // The node's image as last planned, its movie gone or not; asks nothing.
  std::optional<TListedImage> Known(std::uint64_t ANode) const;
  // The node's image as the next open serves it (its files looked at again
  // when that was not done lately); nullopt when there is no such node or
  // its movie is gone.
  std::optional<TListedImage> Attributes(std::uint64_t ANode);
  // The plan the image's readers share, made now when nobody has it open.
  // Throws ENoSuchImage, or naming the file and reason when it cannot be
  // planned.
  std::shared_ptr<TPlannedImage> Open(std::uint64_t ANode);

  // Requests of this process that the mount refused (SelfRequests.h).
  TSelfRequests &SelfRequests() { return FSelfRequests; }

private:
  // Refresh, with FRefreshing held.
  void RefreshLocked();
  struct TMovie {
    std::uint64_t Node = 0;
    QString Folder;
    std::string Name;
    std::int64_t Time = 0;
    std::atomic<std::uint64_t> Size{0}; // of the latest plan
    std::atomic<std::int64_t> Checked{0}; // steady clock, when the latest plan was made
    std::mutex Planning;                  // one plan at a time; guards Memory and Open
    TMovieMemory Memory;
    std::weak_ptr<TPlannedImage> Open;
    // Guarded by FMutex.
    std::uint64_t References = 0;
    bool Gone = false;
  };
  std::shared_ptr<TMovie> NewMovie(const QString &AFolder, const QString &AName);
  std::shared_ptr<TMovie> NodeMovie(std::uint64_t ANode) const;
  // A new plan of the movie (its Planning held); a failure caused by a
  // link into the mount says so.
  std::shared_ptr<TPlannedImage> PlanMovie(TMovie &AMovie, std::vector<TSsifToProve> &AProofs);
  void HandOut(const std::shared_ptr<TMovie> &AMovie, std::vector<TSsifToProve> AProofs);
  void ProveInBackground(const std::weak_ptr<TMovie> &AMovie, const TSsifToProve &AProof,
                         const std::function<void()> &ACheckStop);
  std::map<QString, QString> Name(const QStringList &AFolders);
  void Remember();
  static TListedImage Listed(const TMovie &AMovie);

  const TMountOptions &FOptions;
  TMountLog FLog;
  TMoviePlanner FPlanner;
  TKernelNotices FNotices;
  std::optional<dev_t> FOwnDevice;
  TBackgroundWork FProofs;
  TSelfRequests FSelfRequests;

  mutable std::mutex FMutex; // FNodes, FNames, References, Gone
  std::map<std::uint64_t, std::shared_ptr<TMovie>> FNodes;
  std::map<std::string, std::shared_ptr<TMovie>> FNames;
  std::uint64_t FNextNode = 2; // 1 is the root folder's

  std::mutex FRefreshing; // one search at a time; guards what follows
  std::chrono::steady_clock::time_point FLastRefresh{};
  std::map<QString, std::shared_ptr<TMovie>> FFound; // by folder: the movies served
  TNameMemory FNameMemory;
  TRememberedNames FRemembered; // of movies found now and earlier
  bool FMemoryFailed = false;
  // Folders whose movie could not be planned, and when: tried again after a while.
  std::map<QString, std::chrono::steady_clock::time_point> FFailed;
};
