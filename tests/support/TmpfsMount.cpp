// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TmpfsMount.h"

#include "support/TempDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

TTmpfsMount::TTmpfsMount(const std::filesystem::path &AMountPoint, std::uint64_t ASizeBytes) : FPath(AMountPoint)
{
  std::filesystem::create_directories(FPath);
  const std::string options = "size=" + std::to_string(ASizeBytes) + ",mode=0755";
  // A failed mount is recorded in FError instead of being thrown, so a test without the privilege
  // can check Error() and skip.
  if (mount("ostrail-test", FPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    FMounted = true;
  else
    FError = "cannot mount a tmpfs at " + FPath.string() + ": " + std::strerror(errno);
}

TTmpfsMount::~TTmpfsMount()
{
  // MNT_DETACH detaches the mount even while a file on it is still open; the mount point folder
  // stays behind.
  if (FMounted)
    umount2(FPath.c_str(), MNT_DETACH);
}

std::uint64_t TTmpfsMount::FreeBytes() const
{
  struct statvfs info;
  if (statvfs(FPath.c_str(), &info) != 0)
    ThrowSystemError("cannot tell the free space of", FPath);
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::filesystem::path TTmpfsMount::FillLeaving(std::uint64_t ALeaveFree) const
{
  const std::filesystem::path filler = FPath / "filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    ThrowSystemError("cannot create", filler);
  const std::vector<char> block(1024 * 1024, 'f');
  // Free space is measured again on every pass because tmpfs counts in pages. With 8192 free and
  // 5000 to leave, 3192 bytes are written, a page is taken and 4096 remain, so the loop ends below
  // the target.
  while (FreeBytes() > ALeaveFree) {
    const std::uint64_t step = std::min<std::uint64_t>(block.size(), FreeBytes() - ALeaveFree);
    if (write(fd, block.data(), step) != static_cast<ssize_t>(step)) {
      close(fd);
      ThrowSystemError("cannot fill", filler);
    }
  }
  close(fd);
  return filler;
}
