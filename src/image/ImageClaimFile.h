// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A claim on one image, so that any number of workers (processes, on one
// host or on many sharing the output folder) build each image once. The
// claim is a small file ".NAME.ostrail-claim" beside the image, made with
// O_CREAT|O_EXCL, which exactly one creator wins on local file systems,
// NFSv3 and later, and SMB. It names its holder (host, process, boot) and
// carries a heartbeat time the holder refreshes while it builds. A claim
// whose holder is provably gone is taken over: same host and boot and the
// process no longer exists, another boot of this host, or a heartbeat
// older than the timeout (holders on other hosts need clocks that agree to
// well within it).
//
// A takeover moves the stale file aside under a name of its own and checks
// that the file it moved is the one it judged; a fresh claim moved by a
// racing taker is put back. The holder checks before the image takes its
// name that the claim is still its own, so a worker whose claim was taken
// over (it stalled past the timeout) never replaces the taker's image.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

// Who holds a claim, as its file says.
struct TClaimHolder {
  std::string Host;
  long Pid = 0;
  std::string BootId;
  std::int64_t Started = 0;   // seconds since 1970, holder's clock
  std::int64_t Heartbeat = 0; // seconds since 1970, holder's clock
};

// "HOST pid N"
std::string ClaimHolderText(const TClaimHolder &AHolder);

// The text of a claim file, and back; nullopt for text that is not one (a
// claim whose creator has not written it yet).
std::string ClaimFileText(const TClaimHolder &AHolder);
std::optional<TClaimHolder> ParseClaimFile(const std::string &AText);

struct TClaimSettings {
  static constexpr std::int64_t DefaultTimeoutSeconds = 600;
  std::int64_t TimeoutSeconds = DefaultTimeoutSeconds;
  // The heartbeat comes every 30 s, and often enough that a short timeout
  // never sees a live holder as stale.
  std::int64_t HeartbeatSeconds() const;
};

// True when the holder of a claim is provably gone: AHolder is what its
// file says (null when it says nothing readable), AModified the file's
// modification time, ANow this host's clock.
bool IsClaimAbandoned(const std::optional<TClaimHolder> &AHolder, std::int64_t AModified, std::int64_t ANow,
                      const TClaimSettings &ASettings);

// This process as a claim names it.
TClaimHolder OwnClaimHolder();

class TImageClaimFile {
public:
  // Claims the image AFinalPath. Throws EIsoBuilderSkipped ("being built by
  // HOST pid N") when a live worker holds it. A folder where no file can be
  // made gives no claim and no error here: the image's own file fails there
  // with the reason.
  TImageClaimFile(const std::string &AFinalPath, const TClaimSettings &ASettings);
  // Stops the heartbeat and removes the claim, if it is still this one.
  ~TImageClaimFile();
  TImageClaimFile(const TImageClaimFile &) = delete;
  TImageClaimFile &operator=(const TImageClaimFile &) = delete;

  bool Held() const { return FFd >= 0; }
  // The claim this one replaced, when its holder was gone.
  const std::optional<TClaimHolder> &TakenOver() const { return FTakenOver; }
  // Throws EIsoFileError when another worker has taken the claim over.
  void EnsureStillHeld() const;

private:
  bool TryCreate();
  void Inspect();
  bool MoveAside(ino_t AJudged);
  void WriteHolder();
  void Beat();
  bool IsStillOurs() const;
  void RemoveGoneHoldersFiles() const;

  std::string FFinalPath;
  std::string FName;
  TClaimSettings FSettings;
  TClaimHolder FHolder;
  int FFolderFd = -1;
  int FFd = -1;
  ino_t FInode = 0;
  std::optional<TClaimHolder> FTakenOver;
  bool FTookOver = false;

  std::thread FHeartbeat;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStopping = false;

  friend void RemoveImageClaimFileNow() noexcept;
};

// The claim file's name for the image named AImageName.
std::string ClaimFileName(const std::string &AImageName);

// True for the names of claim files and of claims being moved aside: never
// image content, never an image.
bool IsClaimFileName(const std::string &AName);

// True for every file this program keeps beside its images while it works
// (temporary images, claims): what a scan of a movie folder leaves out.
bool IsImageWorkFileName(const std::string &AName);

// Removes the claim of the build in progress, if there is one.
// Async-signal-safe: for a signal handler that ends the process at once.
void RemoveImageClaimFileNow() noexcept;
