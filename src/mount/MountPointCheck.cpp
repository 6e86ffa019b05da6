// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MountPointCheck.h"

#include "mount/MountTable.h"

#include "batch/NativePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string RealPath(const std::string &APath)
{
  char *resolved = realpath(APath.c_str(), nullptr);
  if (resolved == nullptr)
    return APath;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

bool IsEmptyFolder(const std::string &APath)
{
  DIR *dir = opendir(APath.c_str());
  if (dir == nullptr)
    throw EMountRefused("cannot open the mount point '" + APath + "': " + std::strerror(errno));
  bool empty = true;
  while (const dirent *entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  closedir(dir);
  return empty;
}

// A mount point sits on another device than its parent, or is the parent
// itself (a file system's root); a bind mount of a folder of the same file
// system shows only in the mount table.
bool IsMountPoint(const std::string &APath)
{
  struct stat self, parent;
  if (stat(APath.c_str(), &self) != 0 || stat((APath + "/..").c_str(), &parent) != 0)
    return false;
  if (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino)
    return true;
  return MountedDevice(APath).has_value();
}

bool Inside(const std::string &APath, const std::string &AFolder)
{
  return APath == AFolder || AFolder == "/" || APath.rfind(AFolder + "/", 0) == 0;
}

} // namespace

void EnsureMountPointUsable(const std::string &AMountPoint, const QStringList &AFolders)
{
  struct stat info;
  if (stat(AMountPoint.c_str(), &info) != 0)
    throw EMountRefused("cannot use the mount point '" + AMountPoint + "': " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode))
    throw EMountRefused("the mount point '" + AMountPoint + "' is not a folder");
  const std::string point = RealPath(AMountPoint);
  if (IsMountPoint(point))
    throw EMountRefused("'" + AMountPoint + "' is a mount point already: unmount it first, or choose an empty folder");
  if (!IsEmptyFolder(point))
    throw EMountRefused("the mount point '" + AMountPoint +
                        "' is not empty: its files would be hidden while mounted; choose an empty folder");
  for (const QString &folder : AFolders) {
    const std::string real = RealPath(ToNativePath(folder));
    if (Inside(point, real))
      throw EMountRefused("the mount point '" + AMountPoint + "' lies inside the folder '" + ToNativePath(folder) +
                          "': the mount would serve itself; choose a folder outside it");
    if (Inside(real, point))
      throw EMountRefused("the folder '" + ToNativePath(folder) + "' lies inside the mount point '" + AMountPoint +
                          "', which the mount hides");
  }
}

void EnsureAllowOtherPermitted(const std::string &AFuseConf)
{
  if (geteuid() == 0)
    return;
  std::ifstream conf(AFuseConf);
  std::string line;
  while (std::getline(conf, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 16, "user_allow_other") == 0)
      return;
  }
  throw EMountRefused("-o allow_other is not allowed for users other than root here: " + AFuseConf +
                      " must hold the line user_allow_other");
}
