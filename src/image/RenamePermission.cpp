// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/RenamePermission.h"

#include "image/ImagePath.h"
#include "image/IsoBuilderError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// CAP_FOWNER lets a process replace other users' files in a sticky folder.
bool MayOverrideOwnership()
{
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0)
    return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

[[noreturn]] void Refuse(const std::string &AFinalPath, const std::string &AReason)
{
  std::string message = "Cannot put image file '";
  message.append(AFinalPath).append("' in place: ").append(AReason).append("; nothing was written");
  throw EIsoFileError(message);
}

void EnsureNotImmutable(const std::string &AFinalPath)
{
  const int fd = open(AFinalPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return;
  int flags = 0;
  const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  close(fd);
  if (known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
    Refuse(AFinalPath, "the file of that name is marked immutable or append-only and cannot be replaced");
}

} // namespace

void EnsureRenameAllowed(const std::string &AFinalPath)
{
  struct stat file;
  if (lstat(AFinalPath.c_str(), &file) != 0)
    return;
  EnsureNotImmutable(AFinalPath);
  const std::string part = FolderPart(AFinalPath);
  const char *folder = part.empty() ? "." : part.c_str();
  struct stat directory;
  if (stat(folder, &directory) != 0)
    Refuse(AFinalPath, std::string("cannot examine its folder: ").append(std::strerror(errno)));
  const uid_t user = geteuid();
  if ((directory.st_mode & S_ISVTX) == 0 || file.st_uid == user || directory.st_uid == user ||
      MayOverrideOwnership())
    return;
  Refuse(AFinalPath, "the folder is sticky (only the owner of a file may replace it there) and the file of "
                     "that name belongs to another user");
}
