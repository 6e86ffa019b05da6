// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An optional second view of an image stream, for copiers that can move file
// bodies without reading them: the stream describes the stretch at its
// position either as bytes it renders itself or as a range of an open source
// file. A copier that finds this interface on a stream (dynamic_cast) may
// copy source ranges inside the kernel and tell the stream how far it got;
// everything else still goes through IImageStream::Read, and a stream
// without it works through Read alone.

#include <cstdint>
#include <string>
#include <vector>

struct TImageRegion {
  enum class TKind : std::uint8_t { Rendered, SourceFile };
  TKind Kind = TKind::Rendered;
  std::uint64_t Length = 0;       // bytes from the stream's position; 0 at the end
  int SourceFd = -1;              // SourceFile: open for reading, owned by the stream
  std::uint64_t SourceOffset = 0; // SourceFile: where in that file the region starts
};

// A source file that stands for all sources on its device.
struct TSourceSample {
  std::uint64_t Device = 0; // st_dev
  std::string Path;
};

class IImageRegions {
public:
  virtual ~IImageRegions() = default;

  // The region at the stream's position, at most AMaxLength bytes long.
  // Opening a source file may throw, as Read would.
  virtual TImageRegion NextRegion(std::uint64_t AMaxLength) = 0;

  // The caller has copied the next ACount bytes of the current SourceFile
  // region from its descriptor itself: the stream moves past them. After a
  // file's last byte it checks that the file did not change meanwhile, and
  // throws, naming the file, when it did.
  virtual void Advance(std::uint64_t ACount) = 0;

  // Bytes of file bodies whose source lies on device ADevice (st_dev) and
  // whose place in the image starts on a 4096-byte boundary, counted in whole
  // 4096-byte blocks: what a file system that clones can share between the
  // sources and an image on it instead of storing the bytes again.
  virtual std::uint64_t AlignedSourceBytesOn(std::uint64_t ADevice) const = 0;

  // One file per device that AlignedSourceBytesOn counts bytes of, at least
  // one 4096-byte block long: what a probe clones to learn whether a folder
  // shares blocks with that device's files (btrfs subvolumes have devices of
  // their own, yet clone among each other).
  virtual std::vector<TSourceSample> SourceSamples() const = 0;
};
