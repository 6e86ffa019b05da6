// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The byte-for-byte proofs of the .ssif files an image shares, run on a
// thread of their own while the image is written: the copy reads the
// streams anyway, so the proofs cost about one extra read of each .ssif
// instead of a read of everything before the copy starts. An image whose
// proofs have not all passed is never called done: a failed proof stops
// the build, which starts again with that .ssif stored in full.

#include "image/SsifSharing.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A shared .ssif that turned out not to be its pieces.
class ESsifProofFailed : public std::runtime_error {
public:
  explicit ESsifProofFailed(TUnsharedSsif AUnshared)
      : std::runtime_error(UnsharedSsifLine(AUnshared)), FUnshared(std::move(AUnshared))
  {
  }
  const TUnsharedSsif &Unshared() const { return FUnshared; }

private:
  TUnsharedSsif FUnshared;
};

class TSsifBackgroundProof {
public:
  TSsifBackgroundProof(std::string AFolder, std::vector<TSharedSsif> AShared);
  // Stops the proofs and waits for the thread.
  ~TSsifBackgroundProof();
  TSsifBackgroundProof(const TSsifBackgroundProof &) = delete;
  TSsifBackgroundProof &operator=(const TSsifBackgroundProof &) = delete;

  // Throws ESsifProofFailed once a proof has failed.
  void ThrowIfFailed() const;
  // Waits until every proof has passed; throws ESsifProofFailed when one
  // fails. ACheckStop is called several times a second and may throw.
  void Wait(const std::function<void()> &ACheckStop);

private:
  void Run(const std::string &AFolder, const std::vector<TSharedSsif> &AShared);

  std::atomic<bool> FCancel{false};
  mutable std::mutex FMutex;
  std::condition_variable FEnded;
  bool FDone = false;
  std::optional<TUnsharedSsif> FFailure;
  std::thread FThread;
};
