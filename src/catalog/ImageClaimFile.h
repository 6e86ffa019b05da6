// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A claim on one image, so that any number of workers (processes, on one
// host or on many sharing the output folder) build each image once. The
// claim is a small file ".NAME.ostrail-claim" beside the image, made with
// O_CREAT|O_EXCL, which exactly one creator wins on local file systems,
// NFSv3 and later, and SMB. It names its holder (host, machine, boot, PID
// namespace, process and the process's start) and carries a heartbeat time
// and interval the holder refreshes while it builds.
//
// Who holds a claim, and whether it is gone, are judged in ClaimHolder.h.
//
// A takeover keeps the stale file open from judging it until it has moved
// it aside under a name of its own and checked that the file it moved is
// the one it judged (device and inode, which cannot be reused while the
// file is open, and the size, time and text it judged, which tell a new
// file from it where another host's unlink freed its number); it writes
// its own name into it, so that the holder, should it still run, learns
// who took over. A fresh claim moved by a racing taker is put back. The
// holder watches its claim at every heartbeat and before the image takes
// its name, so a worker whose claim was taken over never replaces the
// taker's image and ends "taken over by HOST pid N" (or "finished by", once
// the taker's image stands) instead of failing on the files the taker
// removed. A stale claim that cannot be moved aside (a sticky folder, a
// dead worker of another user) fails the build, naming it and what to do.
//
// Every write of a claim is flushed (fdatasync), so that hosts sharing the
// folder over NFS see a claim and its heartbeats at once.
//
// A claim names the movie its image is built from. Two workers that were
// handed different libraries may give one name to two movies; a worker that
// finds its image's name claimed for another movie (or by an earlier
// version, which does not say) is told so (EClaimHeldForAnotherMovie)
// instead of skipping its movie as if it were being built.
//
// Claim files stay readable by earlier versions: the fields added since the
// first version (machine, pid-namespace, process-start, interval, movie,
// temporary) are lines those versions pass over.

#include "catalog/ClaimHolder.h"
#include "image/ImageClaimName.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>

// A live worker holds the claim on this image for another movie than the
// one this worker means to put there, or does not say which (an earlier
// version's claim, or one its creator is still writing): the image's name
// may have been given to two movies. Its holder as the claim says (none
// while it says nothing readable), for a message.
class EClaimHeldForAnotherMovie : public std::runtime_error {
public:
  explicit EClaimHeldForAnotherMovie(std::optional<TClaimHolder> AHolder);
  const std::optional<TClaimHolder> &Holder() const { return FHolder; }

private:
  std::optional<TClaimHolder> FHolder;
};

class TImageClaimFile {
public:
  // Claims the image AFinalPath for AMovie. Throws EIsoBuilderSkipped
  // ("being built by HOST pid N") when a live worker holds it for the same
  // movie, EClaimHeldForAnotherMovie when a live worker holds it for another
  // or an unnamed movie, EIsoFileError (naming the claim and the reason)
  // when the claim can be neither made nor taken over. A folder this user
  // may not write, or a read-only file system, gives no claim and no error
  // here: no image can be written there either, and an image that stands
  // may still be found up to date.
  TImageClaimFile(const std::string &AFinalPath, const TClaimSettings &ASettings, const TClaimMovie &AMovie);
  // Stops the heartbeat and removes the claim, if it is still this one.
  ~TImageClaimFile();
  TImageClaimFile(const TImageClaimFile &) = delete;
  TImageClaimFile &operator=(const TImageClaimFile &) = delete;

  bool Held() const { return FFd >= 0; }
  // Writes the name of the unfinished image file (in the claim's folder)
  // into the claim, for a taker that cannot list the folder.
  void NameTemporaryImage(const std::string &AName);
  // The claim this one replaced, when its holder was gone.
  const std::optional<TClaimHolder> &TakenOver() const { return FTakenOver; }
  // True once another worker has taken this claim over (the heartbeat
  // noticed; cheap to ask often).
  bool LossNoticed() const { return FLost.load(); }
  // Looks now: "taken over by HOST pid N" (or "finished by HOST pid N" once
  // that worker's image stands) when another worker has taken the claim
  // over, else nothing. Never throws.
  std::optional<std::string> LossText() const noexcept;
  // As LossText, and whether the taker's image stands.
  struct TLoss {
    std::string Taker; // "HOST pid N"
    bool ImageStands = false;
  };
  std::optional<TLoss> Loss() const noexcept;
  // Looks now: throws EIsoBuilderSkipped ("taken over by HOST pid N", or
  // "finished by HOST pid N" once that worker's image stands) when another
  // worker has taken the claim over.
  void EnsureStillHeld() const;

private:
  struct TJudged;
  // Where an attempt to claim ends: this worker holds the claim, looks
  // again, or gets none (see the constructor).
  enum class TOutcome : std::uint8_t { Held, Again, Unclaimable };
  enum class TStanding : std::uint8_t { Ours, Another, Nothing, Unknown };
  int OpenFolder() const;
  TOutcome TryCreate();
  TOutcome Inspect();
  TOutcome MoveAside(const TJudged &AJudged);
  void PutBack(const std::string &AAside) const;
  [[noreturn]] void FailUnmovable(const TJudged &AJudged, int AError) const;
  void WriteHolder();
  void Beat();
  TStanding LookAtName() const noexcept;
  bool IsStillOurs() const;
  bool IsLost() const;
  std::string TakerText() const;
  bool TakersImageStands() const;
  void RemoveGoneHoldersFiles() const;

  std::string FFinalPath;
  std::string FName;
  TClaimSettings FSettings;
  TClaimHolder FHolder;
  // The claim text's first lines, which never change while it is held and
  // tell this claim from another that got its inode number.
  std::string FIdentity;
  int FFolderFd = -1;
  int FFd = -1;
  // Serialises the writes of the claim (heartbeat, temporary image name).
  std::mutex FWriteMutex;
  std::optional<TClaimHolder> FTakenOver;
  bool FTookOver = false;
  // What stood at the image path when the claim was won.
  bool FImageExisted = false;
  dev_t FImageDevice = 0;
  ino_t FImageInode = 0;
  std::atomic<bool> FLost{false};
  // Who took the claim over, as the heartbeat saw it ("HOST pid N").
  mutable std::mutex FTakerMutex;
  std::string FTakerSeen;

  std::thread FHeartbeat;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStopping = false;

  friend void RemoveImageClaimFileNow() noexcept;
};

// Removes the claim of the build in progress, if there is one.
// Async-signal-safe: for a signal handler that ends the process at once.
void RemoveImageClaimFileNow() noexcept;

// The steps of claiming an image, where tests replay what other workers do
// between them.
enum class TClaimStep : std::uint8_t {
  Creating,   // before the claim file is created
  Judged,     // a standing claim was judged stale and is held open, before it is moved aside
  MovedAside, // before the file moved aside is compared with the one judged
};
// For tests only: called at each step. A non-zero result is the errno with
// which the system call that follows Creating (the create) or Judged (the
// move aside) fails, as a network file system or a folder's rules may fail
// it; the result at MovedAside is not used. An empty hook removes it.
using TClaimStepHook = std::function<int(TClaimStep)>;
void SetClaimStepHook(TClaimStepHook AHook);
