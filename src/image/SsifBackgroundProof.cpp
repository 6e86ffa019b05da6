// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/SsifBackgroundProof.h"

#include <chrono>

namespace {

struct TCancelled {};

} // namespace

TSsifBackgroundProof::TSsifBackgroundProof(std::string AFolder, std::vector<TSharedSsif> AShared)
{
  FThread = std::thread([this, folder = std::move(AFolder), shared = std::move(AShared)] { Run(folder, shared); });
}

TSsifBackgroundProof::~TSsifBackgroundProof()
{
  FCancel = true;
  FThread.join();
}

void TSsifBackgroundProof::Run(const std::string &AFolder, const std::vector<TSharedSsif> &AShared)
{
  std::optional<TUnsharedSsif> failure;
  for (const TSharedSsif &shared : AShared) {
    try {
      ProveSharedSsif(AFolder, shared, [this] {
        if (FCancel)
          throw TCancelled();
      });
    } catch (const TCancelled &) {
      break;
    } catch (const std::exception &e) {
      // Anything else (memory, above all) leaves the .ssif unproven too.
      failure = TUnsharedSsif{shared.Interleaved, e.what()};
      break;
    }
  }
  const std::lock_guard lock(FMutex);
  FFailure = std::move(failure);
  FDone = true;
  FEnded.notify_all();
}

void TSsifBackgroundProof::ThrowIfFailed() const
{
  const std::lock_guard lock(FMutex);
  if (FFailure)
    throw ESsifProofFailed(*FFailure);
}

void TSsifBackgroundProof::Wait(const std::function<void()> &ACheckStop)
{
  std::unique_lock lock(FMutex);
  while (!FDone) {
    FEnded.wait_for(lock, std::chrono::milliseconds(100));
    if (!FDone && ACheckStop) {
      lock.unlock();
      ACheckStop();
      lock.lock();
    }
  }
  if (FFailure)
    throw ESsifProofFailed(*FFailure);
}
