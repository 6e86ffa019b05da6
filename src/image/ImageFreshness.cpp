// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImageFreshness.h"
#include "image/ImagePath.h"

#include "image/ImageClaimFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using TIdentity = std::pair<dev_t, ino_t>;

bool Newer(const struct stat &AEntry, const struct stat &AImage)
{
  if (AEntry.st_mtim.tv_sec != AImage.st_mtim.tv_sec)
    return AEntry.st_mtim.tv_sec > AImage.st_mtim.tv_sec;
  return AEntry.st_mtim.tv_nsec > AImage.st_mtim.tv_nsec;
}

class TFreshnessWalk {
public:
  TFreshnessWalk(const struct stat &AImage, const std::string &AImageFolder) : FImage(AImage)
  {
    struct stat folder;
    if (stat(AImageFolder.c_str(), &folder) == 0)
      FImageFolder = {folder.st_dev, folder.st_ino};
  }

  std::optional<std::string> Walk(const std::string &APath, int AFd)
  {
    struct stat info;
    if (fstat(AFd, &info) != 0)
      return APath;
    if (!FVisited.insert({info.st_dev, info.st_ino}).second)
      return std::nullopt;
    if (TIdentity{info.st_dev, info.st_ino} != FImageFolder && Newer(info, FImage))
      return APath;
    DIR *dir = fdopendir(dup(AFd));
    if (dir == nullptr)
      return APath;
    std::optional<std::string> found;
    while (!found) {
      errno = 0;
      const dirent *entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0)
          found = APath;
        break;
      }
      found = Entry(APath, AFd, entry->d_name);
    }
    closedir(dir);
    return found;
  }

private:
  std::optional<std::string> Entry(const std::string &AFolder, int AFolderFd, const std::string &AName)
  {
    if (AName == "." || AName == ".." || IsImageWorkFileName(AName))
      return std::nullopt;
    const std::string path = AFolder + "/" + AName;
    struct stat info;
    if (fstatat(AFolderFd, AName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return path;
    if (info.st_dev == FImage.st_dev && info.st_ino == FImage.st_ino)
      return std::nullopt;
    if (!S_ISDIR(info.st_mode))
      return Newer(info, FImage) ? std::optional(path) : std::nullopt;
    const int fd = openat(AFolderFd, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return path;
    std::optional<std::string> found = Walk(path, fd);
    close(fd);
    return found;
  }

  struct stat FImage;
  TIdentity FImageFolder{};
  std::set<TIdentity> FVisited;
};

} // namespace

std::optional<std::string> EntryNewerThanImage(const std::string &AFolder, const std::string &AImage)
{
  struct stat image;
  if (stat(AImage.c_str(), &image) != 0)
    return AImage;
  std::string folder = AFolder;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return folder;
  TFreshnessWalk walk(image, FolderOf(AImage));
  std::optional<std::string> found = walk.Walk(folder, fd);
  close(fd);
  return found;
}
