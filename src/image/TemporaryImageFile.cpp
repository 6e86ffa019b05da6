// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/TemporaryImageFile.h"
#include "image/ImagePath.h"

#include "image/IsoBuilderError.h"
#include "image/ProtectedLinks.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The file a signal handler removes: the owner, which lives until it clears
// this; its folder descriptor and name do not change meanwhile.
std::atomic<const TTemporaryImageFile *> GActiveTemporaryFile{nullptr};

constexpr const char *Marker = ".ostrail-";
constexpr int RandomLength = 6;
constexpr int CreateAttempts = 100;

// The image's own name, cut (never inside a UTF-8 sequence) so that the
// temporary name stays within NAME_MAX.
std::string ShortenedName(const std::string &AName)
{
  const std::size_t room = NAME_MAX - 1 - std::strlen(Marker) - RandomLength;
  if (AName.size() <= room)
    return AName;
  std::size_t length = room;
  while (length > 0 && (static_cast<unsigned char>(AName[length]) & 0xC0) == 0x80)
    --length;
  return AName.substr(0, length);
}

// ".NAME.ostrail-": the temporary name of AImageName before its random part.
std::string TemporaryPrefix(const std::string &AImageName)
{
  // GCC 12 at -O3 warns that the "." inserted before the inlined substring
  // may overlap it (-Wrestrict), which it cannot: a known false positive of
  // libstdc++'s operator+(const char *, std::string &&).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return "." + ShortenedName(AImageName) + Marker;
#pragma GCC diagnostic pop
}

std::string RandomSuffix(std::mt19937_64 &AGenerator)
{
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix;
  for (int i = 0; i < RandomLength; ++i)
    suffix.push_back(letters[pick(AGenerator)]);
  return suffix;
}

// Read access lets the folder be flushed; a folder that may be written but
// not listed still takes the file, by a descriptor that only names it. The
// folder is reached only by links the user may trust, and the descriptor
// holds it: a link swapped in on the way later changes nothing.
int OpenFolder(const std::string &AFolder, const std::string &AFinalPath, bool &AReadable)
{
  const int path = OpenFolderByTrustedLinks(AFolder, AFinalPath);
  if (path < 0)
    return -1;
  const int fd = openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  AReadable = fd >= 0;
  if (fd < 0 && errno != EACCES) {
    const int error = errno;
    close(path);
    errno = error;
    return -1;
  }
  if (fd < 0)
    return path;
  close(path);
  return fd;
}

} // namespace

TTemporaryImageFile::TTemporaryImageFile(const std::string &AFinalPath)
    : FFinalPath(AFinalPath), FFolder(FolderOf(AFinalPath))
{
  // Everything below goes through this descriptor, so the file is removed
  // from the folder it was made in even after that folder has moved.
  FFolderFd = OpenFolder(FFolder, AFinalPath, FFolderReadable);
  if (FFolderFd < 0)
    throw EIsoFileError("Cannot create image file '" + AFinalPath + "' in folder '" + FFolder +
                        "': " + std::strerror(errno));
  const std::string prefix = TemporaryPrefix(NameOf(AFinalPath));
  std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
    FName = prefix + RandomSuffix(generator);
    FPath = FFolder + "/" + FName;
    // O_EXCL: only a file this call creates is ever written.
    FFd = openat(FFolderFd, FName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (FFd >= 0) {
      GActiveTemporaryFile.store(this);
      return;
    }
    if (errno != EEXIST)
      break;
  }
  const int error = errno;
  close(FFolderFd);
  throw EIsoFileError("Cannot create image file '" + AFinalPath + "' (as the temporary file '" + FPath +
                      "'): " + std::strerror(error));
}

TTemporaryImageFile::~TTemporaryImageFile()
{
  if (!FCommitted) {
    const TTemporaryImageFile *self = this;
    GActiveTemporaryFile.compare_exchange_strong(self, nullptr);
    unlinkat(FFolderFd, FName.c_str(), 0);
  }
  if (FFd >= 0)
    close(FFd);
  close(FFolderFd);
}

void TTemporaryImageFile::FailWrite(const std::string &AReason) const
{
  throw EIsoFileError("Cannot write image file '" + FFinalPath + "': " + AReason);
}

void TTemporaryImageFile::Write(const char *AData, std::size_t ACount)
{
  while (ACount > 0) {
    const ssize_t written = write(FFd, AData, ACount);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      FailWrite(written < 0 ? std::strerror(errno) : "nothing was written");
    AData += written;
    ACount -= static_cast<std::size_t>(written);
  }
}

void TTemporaryImageFile::Step(TCommitStep AStep) const
{
  if (FOnCommitStep)
    FOnCommitStep(AStep);
}

void TTemporaryImageFile::Flush()
{
  if (fsync(FFd) != 0)
    FailWrite(std::strerror(errno));
}

void TTemporaryImageFile::Commit()
{
  if (fsync(FFd) != 0)
    FailWrite(std::strerror(errno));
  Step(TCommitStep::DataFlushed);
  EnsureFolderInPlace();
  if (renameat(FFolderFd, FName.c_str(), FFolderFd, NameOf(FFinalPath).c_str()) != 0)
    throw EIsoFileError("Cannot put image file '" + FFinalPath + "' in place (from '" + FPath +
                        "'): " + std::strerror(errno));
  FCommitted = true;
  const TTemporaryImageFile *self = this;
  GActiveTemporaryFile.compare_exchange_strong(self, nullptr);
  Step(TCommitStep::Renamed);
  FlushFolder();
  Step(TCommitStep::FolderFlushed);
  EnsureNameOnDisk();
}

// The image belongs at its path: a folder moved away or replaced during the
// build is not where the person will look for it.
void TTemporaryImageFile::EnsureFolderInPlace() const
{
  struct stat opened;
  struct stat named;
  if (fstat(FFolderFd, &opened) != 0 || stat(FFolder.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino)
    throw EIsoFileError("Cannot put image file '" + FFinalPath + "' in place: its folder '" + FFolder +
                        "' was moved or replaced during the build");
}

// The image has its name now; the folder must keep it across a crash before
// anyone is told the image is done.
void TTemporaryImageFile::FlushFolder() const
{
  const int folder = FFolderReadable ? FFolderFd : open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    throw EIsoFileError("Cannot flush folder '" + FFolder + "' of image file '" + FFinalPath +
                        "': " + std::strerror(errno));
  const int synced = fsync(folder);
  const int error = errno;
  if (folder != FFolderFd)
    close(folder);
  // EINVAL: a file system that cannot flush folders; it has nothing to flush.
  if (synced != 0 && error != EINVAL)
    throw EIsoFileError("Cannot flush folder '" + FFolder + "' of image file '" + FFinalPath +
                        "': " + std::strerror(error));
}

// A folder flush can report success on a file system that has just shut
// down (XFS), and after a remount the earlier image is back. The rename
// changed the image's own inode too, so flushing the still-open image once
// more forces the file system's log past the rename, and reports the error
// of a file system that can no longer write.
void TTemporaryImageFile::EnsureNameOnDisk()
{
  const int synced = fsync(FFd);
  const int error = errno;
  const int fd = std::exchange(FFd, -1);
  const int closed = close(fd);
  if (synced != 0 || closed != 0)
    throw EIsoFileError("Cannot make sure image file '" + FFinalPath + "' is on the disk under its name: " +
                        std::strerror(synced != 0 ? error : errno));
}

void RemoveTemporaryImageFileNow() noexcept
{
  if (const TTemporaryImageFile *file = GActiveTemporaryFile.exchange(nullptr))
    unlinkat(file->FFolderFd, file->FName.c_str(), 0);
}

bool IsTemporaryImageNameOf(const std::string &AName, const std::string &AImageName)
{
  const std::string prefix = TemporaryPrefix(AImageName);
  return IsTemporaryImageName(AName) && AName.size() == prefix.size() + RandomLength &&
         AName.compare(0, prefix.size(), prefix) == 0;
}

bool IsTemporaryImageName(const std::string &AName)
{
  const std::size_t marker = std::strlen(Marker);
  // A dot, at least one character of the image's name, the marker, the suffix.
  if (AName.size() < 2 + marker + RandomLength || AName[0] != '.')
    return false;
  const std::size_t suffix = AName.size() - RandomLength;
  if (AName.compare(suffix - marker, marker, Marker) != 0)
    return false;
  for (std::size_t i = suffix; i < AName.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(AName[i])))
      return false;
  return true;
}
