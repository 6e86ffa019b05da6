// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One movie's image, planned and ready to be read at any offset; and the
// planner that makes it again whenever it is needed, with the same bytes
// while the movie's files stay as they are.
//
// A .ssif is never served stored once with its streams before its proof
// has passed: the first plan of a movie proves every .ssif it shares (all
// their bytes are read), and a later plan trusts that proof only while the
// three files are exactly as they were proven (device, inode, size,
// modification and change times); otherwise it proves again. A .ssif whose
// proof fails is stored in full from then on.

#include "image/IsoBuilder.h"
#include "image/SsifSharing.h"
#include "mount/MountOptions.h"
#include "udf/FileSystemImage.h"
#include "udf/ImageRandomAccess.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A plan in use: the readers of one open image share it, so an open image
// never mixes the bytes of two plans.
class TPlannedImage {
public:
  explicit TPlannedImage(std::shared_ptr<IImageStream> AStream);
  std::uint64_t Size() const { return FSize; }
  // As IImageRandomAccess::ReadAt; one reader at a time.
  std::size_t ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount);

private:
  std::shared_ptr<IImageStream> FStream;
  IImageRandomAccess *FAccess;
  std::uint64_t FSize;
  std::mutex FMutex;
};

// What a file was when its .ssif was proven.
struct TFileState {
  std::uint64_t Device = 0, Inode = 0, Size = 0;
  std::int64_t ModificationTime = 0, ChangeTime = 0; // nanoseconds
  bool operator==(const TFileState &) const = default;
};

struct TProvenSsif {
  std::string Interleaved; // relative to the movie folder
  std::array<std::string, 2> Streams;
  std::array<TFileState, 3> States; // .ssif, base, dependent
};

// What stays of a movie between its plans: a few hundred bytes.
struct TMovieMemory {
  TImageIdentity Identity;
  std::vector<TProvenSsif> Proven;
  std::vector<TUnsharedSsif> Refused;
};

class TMoviePlanner {
public:
  // Before the mount stands: the mount point's real path is taken now.
  explicit TMoviePlanner(const TMountOptions &AOptions);
  // A new plan of AFolder's image; AMemory carries the identity and the
  // proofs from one plan to the next. Throws naming the file and reason.
  std::shared_ptr<TPlannedImage> Plan(const QString &AFolder, TMovieMemory &AMemory) const;
  // The volume name the images get ("auto" resolved for AFolder).
  std::string VolumeNameOf(const QString &AFolder) const;

private:
  const TMountOptions &FOptions;
  // What each image records of its movie, as `image` records it in an
  // image standing in MOUNTPOINT.
  TImageRecorder FRecorder;
};
