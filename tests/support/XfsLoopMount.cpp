// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XfsLoopMount.h"

#include "support/ImageReaders.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

TXfsLoopMount::TXfsLoopMount(const fs::path &AWork, std::int64_t ASize)
    : FBacking(AWork / "xfs.img"), FMountPoint(AWork / "xfs")
{
  // Each step that fails sets FReason and returns with FMounted false, so no later step runs.
  if (geteuid() != 0) {
    FReason = "making a loop mount needs root";
    return;
  }
  {
    const int fd = open(FBacking.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate gives the backing file its size without writing any data to it.
    if (fd < 0 || ftruncate(fd, ASize) != 0) {
      FReason = "cannot make the backing file " + FBacking.string();
      if (fd >= 0)
        close(fd);
      return;
    }
    close(fd);
  }
  // reflink=1 turns on block sharing, and -q keeps mkfs.xfs quiet.
  const std::vector<std::string> mkfs{"mkfs.xfs", "-q", "-m", "reflink=1", FBacking.string()};
  const TProcessResult made = RunProcess(mkfs);
  if (made.ExitCode != 0) {
    FReason = "cannot make an XFS file system: " + made.Describe(mkfs);
    return;
  }
  fs::create_directories(FMountPoint);
  const std::vector<std::string> mount{"mount", "-o", "loop", FBacking.string(), FMountPoint.string()};
  const TProcessResult mounted = RunProcess(mount);
  if (mounted.ExitCode != 0) {
    FReason = "cannot loop-mount an XFS file system: " + mounted.Describe(mount);
    return;
  }
  FMounted = true;
}

namespace {

// A reader that has just exited may still hold the mount for a moment.
bool Unmount(const fs::path &AMountPoint)
{
  // Up to 50 tries, 100 ms apart, about five seconds in all, before giving up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (RunProcess({"umount", AMountPoint.string()}).ExitCode == 0)
      return true;
    usleep(100000);
  }
  return false;
}

} // namespace

TXfsLoopMount::~TXfsLoopMount()
{
  if (FMounted)
    Unmount(FMountPoint);
  std::error_code ignored;
  // The backing file is removed even when unmounting failed, and errors go to ignored so the
  // destructor never throws.
  fs::remove(FBacking, ignored);
}

std::string TXfsLoopMount::ShutDown() const
{
  // The -x flag enables xfs_io's expert commands, and shutdown is one of them.
  const std::vector<std::string> argv{"xfs_io", "-x", "-c", "shutdown", FMountPoint.string()};
  const TProcessResult result = RunProcess(argv);
  return result.ExitCode == 0 ? std::string() : result.Describe(argv);
}

std::string TXfsLoopMount::Remount()
{
  if (!Unmount(FMountPoint))
    return "cannot unmount " + FMountPoint.string();
  // FMounted is cleared before mounting again, so if the mount fails the destructor does not try
  // to unmount.
  FMounted = false;
  const std::vector<std::string> mount{"mount", "-o", "loop", FBacking.string(), FMountPoint.string()};
  const TProcessResult mounted = RunProcess(mount);
  if (mounted.ExitCode != 0)
    return mounted.Describe(mount);
  FMounted = true;
  return {};
}

std::int64_t TXfsLoopMount::UsedBytes() const
{
  const int fd = open(FMountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // syncfs writes out pending data so that its blocks are counted. If the folder cannot be
    // opened, the count is taken without the sync.
    syncfs(fd);
    close(fd);
  }
  struct statvfs info;
  if (statvfs(FMountPoint.c_str(), &info) != 0)
    return -1;
  // Using f_bfree rather than f_bavail means blocks reserved from ordinary users count as free,
  // not used. A return of -1 above means statvfs failed.
  return static_cast<std::int64_t>((info.f_blocks - info.f_bfree) * info.f_frsize);
}
