// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MountPointCheck.h"

#include "mount/MountLog.h"
#include "mount/MountTable.h"

#include "batch/BDMVFolderList.h"
#include "batch/FolderSearch.h"
#include "batch/NativePath.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

// fusermount3 -u: the way a user (and root) takes a FUSE mount down.
bool Unmount(const std::string &AMountPoint)
{
  const char *argv[] = {"fusermount3", "-u", "-q", AMountPoint.c_str(), nullptr};
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mount whose server is gone answers every request with "Transport
// endpoint is not connected" until it is unmounted. One of this program's
// mounts of the same user holds nothing that could be lost: it is taken
// down. Any other is the user's to take down.
void RecoverStaleMount(const std::string &AMountPoint)
{
  const std::string how = "'" + AMountPoint + "' is a mount whose server has gone (" + std::strerror(ENOTCONN) +
                          "): unmount it with 'fusermount3 -u " + AMountPoint + "' (as root: 'umount " +
                          AMountPoint + "'), then mount again";
  const auto entry = MountedFileSystem(AMountPoint);
  const std::string owner = "user_id=" + std::to_string(getuid());
  const bool ours = entry && entry->Type == "fuse.ostrail" &&
                    ("," + entry->SuperOptions + ",").find("," + owner + ",") != std::string::npos;
  if (!ours || !Unmount(AMountPoint))
    throw EMountRefused(how);
  MountLog("'" + AMountPoint + "' was a mount of ostrail-cli whose server had gone; it is unmounted");
}

} // namespace

void EnsureMountPointUsable(const std::string &AMountPoint, const QStringList &AFolders)
{
  // The kernel may still answer a stat from what it was told before; a
  // statfs always asks the server.
  struct statfs system;
  if (statfs(AMountPoint.c_str(), &system) != 0 && errno == ENOTCONN)
    RecoverStaleMount(AMountPoint);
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
  EnsureNoLinkLeadsIn(point, AFolders);
}

void EnsureNoLinkLeadsIn(const std::string &AMountPoint, const QStringList &AFolders)
{
  struct stat point;
  if (stat(AMountPoint.c_str(), &point) != 0)
    throw EMountRefused("cannot use the mount point '" + AMountPoint + "': " + std::strerror(errno));
  // The mount's own search, watched: a folder it enters that is the mount
  // point (by device and inode) was reached through a link.
  std::atomic<bool> reached{false};
  QString through;
  TFolderSearchControl control;
  control.Stop = &reached;
  control.OnFolder = [&](const QString &AFolder, qsizetype) {
    struct stat info;
    if (stat(ToNativePath(AFolder).c_str(), &info) == 0 && info.st_dev == point.st_dev && info.st_ino == point.st_ino) {
      through = AFolder;
      reached = true;
    }
  };
  TBDMVFolderList found;
  for (const QString &folder : AFolders) {
    SearchBDMVFolders(found, folder, control);
    if (reached)
      throw EMountRefused("the folder '" + ToNativePath(folder) + "' leads into the mount point '" + AMountPoint +
                          "' by a link ('" + ToNativePath(through) +
                          "'): the mount would search itself; remove the link or choose another mount point");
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
