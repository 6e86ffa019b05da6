// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Moves an image stream into the image file. Where the stream can describe
// its file bodies as ranges of source files (IImageRegions), those go from
// the source into the image inside the kernel with copy_file_range: no byte
// of a body passes through this process, and a file system that shares
// blocks between files (XFS, btrfs) clones the body instead of copying it.
// Everything else, and every body the kernel refuses to copy, moves through
// a 1 MiB buffer with the stream's Read. Both ways give the same bytes; the
// image file is written by explicit offset only, so the caller may hand in
// any descriptor open for writing.

#include "image/WriteBehind.h"
#include "udf/FileSystemImage.h"
#include "udf/ImageRegions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

class TImageCopier {
public:
  // copy_file_range(2)'s signature: tests hand in one that refuses or fails.
  using TCopyFileRange = std::function<ssize_t(int AFdIn, off_t *AOffIn, int AFdOut, off_t *AOffOut,
                                               std::size_t ALength, unsigned AFlags)>;

  // What is not copied inside the kernel moves in 1 MiB pieces: the disk
  // then reads ahead and writes back while the other side works, which whole
  // 64 MiB reads and writes in turn would keep it from (half the speed,
  // measured), and the process stays small.
  static constexpr std::size_t BufferSize = 1024 * 1024;
  // The unit in which file systems share blocks (XFS, btrfs, ext4 blocks).
  static constexpr std::uint64_t CloneBlock = 4096;

  // AImagePath names the file in messages. Without ACopyFileRange the
  // system's copy_file_range is used.
  TImageCopier(IImageStream &AStream, int AImageFd, std::string AImagePath, TCopyFileRange ACopyFileRange = {});

  // Copies the next ACount bytes of the stream to the image file, right
  // after the bytes copied before. Every 64 MiB copied are sent to the disk
  // at once and leave the cache with the next 64 MiB (TWriteBehind); source
  // bytes read through the buffer leave it at once. Throws EIsoBuilder when the stream ends
  // early, EIsoFileError when the image file cannot be written, and passes
  // the stream's own errors (a source that cannot be read or changed) on.
  void Copy(std::uint64_t ACount);

  // Bytes copied so far, and how many of them the kernel moved.
  std::uint64_t Position() const { return FPosition; }
  std::uint64_t KernelBytes() const { return FKernelBytes; }

private:
  std::uint64_t UnalignedHead(const TImageRegion &ARegion) const;
  std::uint64_t CopyInKernel(const TImageRegion &ARegion);
  void CopyThroughBuffer(std::uint64_t ACount);
  void CopySourceThroughBuffer(const TImageRegion &ARegion, std::uint64_t AMoved);
  void ReleasePreallocation();
  void ReadFully(char *ABuffer, std::size_t ACount);
  void WriteFully(const char *AData, std::size_t ACount);

  IImageStream &FStream;
  IImageRegions *FRegions; // null: the stream is read through Read alone
  int FImageFd;
  std::string FImagePath;
  TCopyFileRange FCopyFileRange;
  bool FKernelCopy = true; // off once the kernel says it has no copy_file_range
  std::uint64_t FPosition = 0;
  std::uint64_t FKernelBytes = 0;
  std::unique_ptr<char[]> FBuffer;
  TWriteBehind FWriteBehind;
};
