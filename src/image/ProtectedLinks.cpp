// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ProtectedLinks.h"

#include "image/IsoBuilderError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MaxLinks = 40; // as the kernel's own limit

std::string UserName(uid_t AUser)
{
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(AUser, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return "'" + std::string(found->pw_name) + "' (uid " + std::to_string(AUser) + ")";
  return "uid " + std::to_string(AUser);
}

std::string Joined(const std::string &AFolder, const std::string &AName)
{
  if (AFolder.empty() || AFolder == ".")
    return AName;
  return AFolder.back() == '/' ? AFolder + AName : AFolder + "/" + AName;
}

struct TWalk {
  const std::string &Image;
  int Links = 0;
};

int Fail(int AError)
{
  errno = AError;
  return -1;
}

// AFd: the folder APath is relative to, shown as AShown. Takes AFd over.
int Resolve(int AFd, std::string AShown, const std::string &APath, TWalk &AWalk)
{
  int fd = AFd;
  if (!APath.empty() && APath[0] == '/') {
    close(fd);
    fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // GCC 12 at -O3 takes this assignment for a copy that may overlap
    // itself (-Wrestrict): a known false positive of libstdc++'s
    // basic_string::operator=(const char *).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    AShown = "/";
#pragma GCC diagnostic pop
    if (fd < 0)
      return -1;
  }
  std::size_t start = 0;
  while (start <= APath.size()) {
    std::size_t end = APath.find('/', start);
    if (end == std::string::npos)
      end = APath.size();
    const std::string name = APath.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".")
      continue;
    const int next = openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (next < 0 || fstat(next, &info) != 0) {
      const int error = errno;
      if (next >= 0)
        close(next);
      close(fd);
      return Fail(error);
    }
    const std::string shown = Joined(AShown, name);
    if (!S_ISLNK(info.st_mode)) {
      close(fd);
      fd = next;
      AShown = shown;
      continue;
    }
    try {
      EnsureLinkMayBeFollowed(fd, AShown, shown, info.st_uid, AWalk.Image);
    } catch (...) {
      close(next);
      close(fd);
      throw;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = readlinkat(next, "", target.data(), PATH_MAX);
    const int error = errno;
    close(next);
    if (length <= 0 || ++AWalk.Links > MaxLinks) {
      close(fd);
      return Fail(length <= 0 ? error : ELOOP);
    }
    fd = Resolve(fd, AShown, std::string(target.data(), static_cast<std::size_t>(length)), AWalk);
    if (fd < 0)
      return -1;
    AShown = shown;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    close(fd);
    return Fail(ENOTDIR);
  }
  return fd;
}

} // namespace

void EnsureLinkMayBeFollowed(int AFolderFd, const std::string &AFolder, const std::string &ALink, uid_t ALinkOwner,
                             const std::string &AImage)
{
  struct stat folder;
  if (fstat(AFolderFd, &folder) != 0)
    throw EIsoFileError("Cannot create image file '" + AImage + "': cannot examine the folder holding the link '" +
                        ALink + "'");
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (!shared || ALinkOwner == geteuid() || ALinkOwner == folder.st_uid)
    return;
  throw EIsoFileError("Cannot create image file '" + AImage + "': the link '" + ALink + "' belongs to user " +
                      UserName(ALinkOwner) + ", and in the shared folder '" + (AFolder.empty() ? "." : AFolder) +
                      "' (sticky, writable by everyone) only a link of yours or of the folder's owner is followed; "
                      "nothing was written");
}

int OpenFolderByTrustedLinks(const std::string &AFolder, const std::string &AImage)
{
  const int start = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (start < 0)
    return -1;
  TWalk walk{AImage};
  return Resolve(start, "", AFolder, walk);
}
