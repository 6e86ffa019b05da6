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

std::shared_ptr<TPlannedImage> TMoviePlanner::Plan(const QString &AFolder, TMovieMemory &AMemory) const
{
  const std::string folder = ToNativePath(AFolder);
  const std::string volumeName = VolumeNameOf(AFolder);
  // Each round stores one more failed .ssif in full, so it ends.
  for (;;) {
    TIsoBuilder builder([identity = AMemory.Identity] { return CreateUdfFileSystemImage(identity); });
    builder.SetUDFRevision(FOptions.Revision);
    builder.SetExcludePatterns(FOptions.ExcludePatterns);
    builder.SetShareInterleaved(FOptions.ShareSsif);
    // The record `image` writes into an image in MOUNTPOINT, so that the
    // two stay byte-identical; the mount point itself is never looked at.
    builder.SetImageRecorder(FRecorder);
    builder.SetMaxImageSize(FOptions.MaxSize);
    TImagePlan plan = builder.Plan(folder, volumeName, AMemory.Refused, FOptions.MountPoint);
    std::vector<TProvenSsif> proven;
    bool refused = false;
    for (const TSharedSsif &shared : plan.SsifSharing.Shared) {
      const auto before = StatesOf(folder, shared);
      if (before)
        if (const TProvenSsif *proof = ProofOf(AMemory.Proven, shared, *before)) {
          proven.push_back(*proof);
          continue;
        }
      try {
        ProveSharedSsif(folder, shared);
      } catch (const ESsifNotShared &AError) {
        AMemory.Refused.push_back({shared.Interleaved, AError.what()});
        refused = true;
        continue;
      }
      // A file that changed during the proof is not trusted next time; its
      // reads fail meanwhile, as the plan's scan saw other times.
      if (const auto after = StatesOf(folder, shared); before && after && *before == *after)
        proven.push_back({shared.Interleaved, shared.Streams, *before});
    }
    if (refused)
      continue;
    AMemory.Proven = std::move(proven);
    return std::make_shared<TPlannedImage>(plan.Stream);
  }
}
