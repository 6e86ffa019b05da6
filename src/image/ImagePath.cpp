// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImagePath.h"

#include "image/IsoBuilderError.h"
#include "image/ProtectedLinks.h"
#include "udf/UniqueFd.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MaxLinks = 40; // as the kernel's own limit

std::string WithoutTrailingSeparators(std::string APath)
{
  while (APath.size() > 1 && APath.back() == '/')
    APath.pop_back();
  return APath;
}

bool Exists(const std::string &APath)
{
  struct stat info;
  return stat(APath.c_str(), &info) == 0;
}

} // namespace

std::string FolderOf(const std::string &APath)
{
  const auto slash = APath.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

std::string NameOf(const std::string &APath)
{
  const auto slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

std::string FolderPart(const std::string &APath)
{
  const auto slash = APath.rfind('/');
  return slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
}

std::string OutermostMissingFolder(const std::string &AFolder)
{
  std::string path = WithoutTrailingSeparators(AFolder);
  std::string missing;
  while (!path.empty() && path != "/" && !Exists(path)) {
    missing = path;
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : WithoutTrailingSeparators(path.substr(0, slash + 1));
  }
  return missing;
}

std::string FollowImageLinks(const std::string &APath)
{
  std::string path = APath;
  for (int hop = 0; hop < MaxLinks; ++hop) {
    const std::string part = FolderPart(path);
    const int folder = OpenFolderByTrustedLinks(part.empty() ? "." : part, APath);
    if (folder < 0)
      return path;
    const TUniqueFd closer(folder);
    const std::string name = path.substr(part.size());
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
      return path;
    EnsureLinkMayBeFollowed(folder, part, path, info.st_uid, APath);
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), PATH_MAX);
    if (length <= 0)
      return path;
    const std::string next(target.data(), static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : part + next;
  }
  throw EIsoFileError("Cannot create image file '" + APath + "': too many levels of links");
}

void EnsureImagePathNamesAFile(const std::string &APath)
{
  if (APath.empty())
    throw EIsoFileError("No image file given: the image path is empty");
  const std::string name = APath.substr(APath.rfind('/') + 1);
  if (!name.empty() && name != "." && name != "..")
    return;
  const std::string folder = WithoutTrailingSeparators(APath);
  throw EIsoFileError("Cannot create image file '" + APath +
                      "': the path names a folder, not a file; give the image file's name, for example '" +
                      (folder == "/" ? std::string() : folder) + "/NAME.iso'");
}
