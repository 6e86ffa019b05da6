// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small XFS file system with block sharing (reflink), made in a file and
// loop-mounted for the life of the object, for tests that need a file system
// that clones. Making it needs root, mkfs.xfs and a free loop device; where
// any is missing, Mounted() is false and Reason() says why.

#include <cstdint>
#include <filesystem>
#include <string>

class TXfsLoopMount {
public:
  // The backing file and the mount point go into AWork.
  TXfsLoopMount(const std::filesystem::path &AWork, std::int64_t ASize);
  ~TXfsLoopMount();
  TXfsLoopMount(const TXfsLoopMount &) = delete;
  TXfsLoopMount &operator=(const TXfsLoopMount &) = delete;

  bool Mounted() const { return FMounted; }
  const std::string &Reason() const { return FReason; }
  const std::filesystem::path &Path() const { return FMountPoint; }

  // Bytes in use on the file system, after its dirty data is written.
  std::int64_t UsedBytes() const;

  // Shuts the file system down as a crash would (its log is not flushed):
  // every later write or flush fails. Returns what went wrong, "" on success.
  std::string ShutDown() const;
  // Unmounts and mounts again, so that what a crash kept is what is seen.
  // Returns what went wrong, "" on success.
  std::string Remount();

private:
  std::filesystem::path FBacking;
  std::filesystem::path FMountPoint;
  bool FMounted = false;
  std::string FReason;
};
