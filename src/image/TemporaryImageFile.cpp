#include "image/TemporaryImageFile.h"

#include "image/IsoBuilderError.h"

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

// The file a signal handler removes; a plain pointer to the owner's string,
// which lives until the owner clears it here.
std::atomic<const char *> GActiveTemporaryPath{nullptr};

constexpr const char *Marker = ".ostrail-";
constexpr int RandomLength = 6;
constexpr int CreateAttempts = 100;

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

std::string RandomSuffix(std::mt19937_64 &AGenerator)
{
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix;
  for (int i = 0; i < RandomLength; ++i)
    suffix.push_back(letters[pick(AGenerator)]);
  return suffix;
}

} // namespace

TTemporaryImageFile::TTemporaryImageFile(const std::string &AFinalPath)
    : FFinalPath(AFinalPath), FFolder(FolderOf(AFinalPath))
{
  const std::string prefix = FFolder + "/." + ShortenedName(NameOf(AFinalPath)) + Marker;
  std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
    FPath = prefix + RandomSuffix(generator);
    // O_EXCL: only a file this call creates is ever written.
    FFd = open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (FFd >= 0) {
      GActiveTemporaryPath.store(FPath.c_str());
      return;
    }
    if (errno != EEXIST)
      break;
  }
  const int error = errno;
  throw EIsoFileError("Cannot create image file '" + AFinalPath + "' (as the temporary file '" + FPath +
                      "'): " + std::strerror(error));
}

TTemporaryImageFile::~TTemporaryImageFile()
{
  if (FCommitted)
    return;
  GActiveTemporaryPath.store(nullptr);
  if (FFd >= 0)
    close(FFd);
  unlink(FPath.c_str());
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

void TTemporaryImageFile::Flush()
{
  if (fsync(FFd) != 0)
    FailWrite(std::strerror(errno));
}

void TTemporaryImageFile::Commit()
{
  if (fsync(FFd) != 0)
    FailWrite(std::strerror(errno));
  const int fd = std::exchange(FFd, -1);
  if (close(fd) != 0)
    FailWrite(std::strerror(errno));
  if (rename(FPath.c_str(), FFinalPath.c_str()) != 0)
    throw EIsoFileError("Cannot put image file '" + FFinalPath + "' in place (from '" + FPath +
                        "'): " + std::strerror(errno));
  FCommitted = true;
  GActiveTemporaryPath.store(nullptr);
  // The image has its name now; the folder must keep it across a crash
  // before anyone is told the image is done.
  const int folder = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    throw EIsoFileError("Cannot flush folder '" + FFolder + "' of image file '" + FFinalPath +
                        "': " + std::strerror(errno));
  const int synced = fsync(folder);
  const int error = errno;
  close(folder);
  // EINVAL: a file system that cannot flush folders; it has nothing to flush.
  if (synced != 0 && error != EINVAL)
    throw EIsoFileError("Cannot flush folder '" + FFolder + "' of image file '" + FFinalPath +
                        "': " + std::strerror(error));
}

void RemoveTemporaryImageFileNow() noexcept
{
  if (const char *path = GActiveTemporaryPath.exchange(nullptr))
    unlink(path);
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
