// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MoviePlanner.h"

#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "catalog/ImageRecord.h"
#include "image/IsoBuilder.h"
#include "image/SsifInterleaving.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace {

std::optional<TFileState> StateOf(const std::string &APath)
{
  struct stat info;
  if (stat(APath.c_str(), &info) != 0)
    return std::nullopt;
  return TFileState{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::uint64_t>(info.st_size),
                    info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                    info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
}

// The three files of a .ssif as they are now; nullopt when one is missing.
std::optional<std::array<TFileState, 3>> StatesOf(const std::string &AFolder, const TSharedSsif &AShared)
{
  std::array<TFileState, 3> states;
  const std::string *paths[] = {&AShared.Interleaved, &AShared.Streams[0], &AShared.Streams[1]};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto state = StateOf(AFolder + "/" + *paths[i]);
    if (!state)
      return std::nullopt;
    states[i] = *state;
  }
  return states;
}

const TProvenSsif *ProofOf(const std::vector<TProvenSsif> &AProven, const TSharedSsif &AShared,
                           const std::array<TFileState, 3> &AStates)
{
  const auto found = std::find_if(AProven.begin(), AProven.end(), [&](const TProvenSsif &AProof) {
    return AProof.Interleaved == AShared.Interleaved && AProof.Streams == AShared.Streams && AProof.States == AStates;
  });
  return found == AProven.end() ? nullptr : &*found;
}

} // namespace

TPlannedImage::TPlannedImage(std::shared_ptr<IImageStream> AStream)
    : FStream(std::move(AStream)), FAccess(dynamic_cast<IImageRandomAccess *>(FStream.get())),
      FSize(static_cast<std::uint64_t>(FStream->Size()))
{
  if (FAccess == nullptr)
    throw std::logic_error("The image writer's stream offers no random access");
}

std::size_t TPlannedImage::ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount)
{
  const std::lock_guard lock(FMutex);
  return FAccess->ReadAt(AOffset, ABuffer, ACount);
}

TMoviePlanner::TMoviePlanner(const TMountOptions &AOptions)
    : FOptions(AOptions), FRecorder(ImageRecorderIn(RealFolderPath(AOptions.MountPoint)))
{
}

std::string TMoviePlanner::VolumeNameOf(const QString &AFolder) const
{
  if (FOptions.VolumeName != "auto")
    return FOptions.VolumeName;
  return MovieVolumeLabel(AFolder, FOptions.SpaceToDot).toStdString();
}

std::shared_ptr<TPlannedImage> TMoviePlanner::Plan(const QString &AFolder, TMovieMemory &AMemory,
                                                   std::vector<TSsifToProve> &AToProve) const
{
  const std::string folder = ToNativePath(AFolder);
  const std::string volumeName = VolumeNameOf(AFolder);
  std::vector<TUnsharedSsif> inFull = AMemory.Refused;
  // A proof under way cannot have passed: such a .ssif goes in full from the
  // first round, which spares planning the movie twice on every open and
  // stat for as long as the proof takes.
  for (const std::string &proving : AMemory.Proving)
    inFull.push_back({proving, "its proof has not passed yet"});
  // Each round stores one more unproven .ssif in full, so it ends.
  for (;;) {
    TIsoBuilder builder([identity = AMemory.Identity] { return CreateUdfFileSystemImage(identity); });
    builder.SetUDFRevision(FOptions.Revision);
    builder.SetExcludePatterns(FOptions.ExcludePatterns);
    builder.SetShareInterleaved(FOptions.ShareSsif);
    // The record `image` writes into an image in MOUNTPOINT, so that the
    // two stay byte-identical; the mount point itself is never looked at.
    builder.SetImageRecorder(FRecorder);
    builder.SetMaxImageSize(FOptions.MaxSize);
    TImagePlan plan = builder.Plan(folder, volumeName, inFull, FOptions.MountPoint);
    std::vector<TProvenSsif> proven;
    bool unproven = false;
    for (const TSharedSsif &shared : plan.SsifSharing.Shared) {
      const auto states = StatesOf(folder, shared);
      if (states)
        if (const TProvenSsif *proof = ProofOf(AMemory.Proven, shared, *states)) {
          proven.push_back(*proof);
          continue;
        }
      inFull.push_back({shared.Interleaved, "its proof has not passed yet"});
      unproven = true;
      if (std::find(AMemory.Proving.begin(), AMemory.Proving.end(), shared.Interleaved) == AMemory.Proving.end()) {
        AMemory.Proving.push_back(shared.Interleaved);
        AToProve.push_back({folder, shared, states});
      }
    }
    if (unproven)
      continue;
    AMemory.Proven = std::move(proven);
    return std::make_shared<TPlannedImage>(plan.Stream);
  }
}

TSsifProofOutcome TMoviePlanner::Prove(const TSsifToProve &AProof, const std::function<void()> &ACheckStop)
{
  try {
    ProveSharedSsif(AProof.Folder, AProof.Shared, ACheckStop);
  } catch (const ESsifNotShared &AError) {
    return {TSsifProofOutcome::Refused, AError.what()};
  }
  // A file that changed during the proof is not trusted; the next plan
  // sees other times and hands it out again.
  if (const auto after = StatesOf(AProof.Folder, AProof.Shared); AProof.States && after && *AProof.States == *after)
    return {TSsifProofOutcome::Proven, {}};
  return {TSsifProofOutcome::Unsettled, {}};
}

void TMoviePlanner::Forget(TMovieMemory &AMemory, const TSsifToProve &AProof)
{
  std::erase(AMemory.Proving, AProof.Shared.Interleaved);
}

void TMoviePlanner::Record(TMovieMemory &AMemory, const TSsifToProve &AProof, const TSsifProofOutcome &AOutcome)
{
  Forget(AMemory, AProof);
  const std::string &ssif = AProof.Shared.Interleaved;
  if (AOutcome.Kind == TSsifProofOutcome::Proven) {
    std::erase_if(AMemory.Proven, [&](const TProvenSsif &AProven) { return AProven.Interleaved == ssif; });
    AMemory.Proven.push_back({ssif, AProof.Shared.Streams, *AProof.States});
  } else if (AOutcome.Kind == TSsifProofOutcome::Refused) {
    AMemory.Refused.push_back({ssif, AOutcome.Reason});
  }
}
