// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ExistingImage.h"

#include "image/IsoBuilderError.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t SectorSize = 2048;
constexpr off_t RecognitionSector = 16;
constexpr off_t AnchorSector = 256;

// ECMA-119 and ECMA-167 volume structure descriptors: type byte, then the
// standard identifier.
bool HasRecognitionSequence(int AFd)
{
  unsigned char descriptor[6];
  if (!ReadExactlyAt(AFd, RecognitionSector * SectorSize, descriptor, sizeof descriptor))
    return false;
  return std::memcmp(descriptor + 1, "CD001", 5) == 0 || std::memcmp(descriptor + 1, "BEA01", 5) == 0;
}

// ECMA-167 3/10.2: tag identifier 2, a valid tag checksum and the tag's own
// location 256.
bool HasAnchorAt256(int AFd)
{
  unsigned char tag[16];
  if (!ReadExactlyAt(AFd, AnchorSector * SectorSize, tag, sizeof tag))
    return false;
  std::uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4)
      sum = static_cast<std::uint8_t>(sum + tag[i]);
  const unsigned identifier = tag[0] | tag[1] << 8;
  const std::uint32_t location = tag[12] | tag[13] << 8 | tag[14] << 16 | static_cast<std::uint32_t>(tag[15]) << 24;
  return identifier == 2 && tag[4] == sum && location == AnchorSector;
}

std::string CanonicalPath(const std::string &APath)
{
  char *resolved = realpath(APath.c_str(), nullptr);
  if (!resolved)
    return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

// AFile's path with its folder resolved (links, "." and ".."); AFile itself
// is taken as it is (its links were followed by the caller).
std::string CanonicalFilePath(const std::string &AFile)
{
  const auto slash = AFile.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : AFile.substr(0, slash);
  const std::string canonical = CanonicalPath(folder);
  if (canonical.empty())
    return {};
  std::string result = canonical;
  if (result.back() != '/')
    result.push_back('/');
  result.append(AFile, slash == std::string::npos ? 0 : slash + 1);
  return result;
}

} // namespace

bool ReadExactlyAt(int AFd, off_t AOffset, unsigned char *AOut, std::size_t ACount)
{
  std::size_t done = 0;
  while (done < ACount) {
    const ssize_t got = pread(AFd, AOut + done, ACount - done, AOffset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool HoldsDiscImage(const std::string &APath)
{
  const int fd = open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info;
  const bool result = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (HasRecognitionSequence(fd) || HasAnchorAt256(fd));
  close(fd);
  return result;
}

void EnsureImagePathReplaceable(const std::string &APath)
{
  struct stat info;
  if (lstat(APath.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return;
    throw EIsoFileError("Cannot create image file '" + APath + "': " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode))
    throw EIsoFileError("Cannot create image file '" + APath + "': a folder of that name is in the way");
  if (!S_ISREG(info.st_mode))
    throw EIsoFileError("Cannot create image file '" + APath +
                        "': something that is not a regular file is in the way; it is left as it is");
  if (info.st_size == 0)
    return;
  if (access(APath.c_str(), R_OK) != 0)
    throw EIsoFileError("Cannot create image file '" + APath +
                        "': the file of that name cannot be read to tell whether it is an earlier image: " +
                        std::strerror(errno));
  if (HoldsDiscImage(APath))
    return;
  throw EIsoFileError("Cannot create image file '" + APath +
                      "': a file of that name exists and is not a disc image; it is left as it is "
                      "(an image never replaces other files, such as the files being imaged)");
}

void EnsureImageReplacesNoFileOf(const std::string &AFolder, const std::string &AIsoFile,
                                 const std::string &AResolvedFile)
{
  struct stat info;
  if (lstat(AResolvedFile.c_str(), &info) != 0)
    return;
  const std::string folder = CanonicalPath(AFolder);
  const std::string file = CanonicalFilePath(AResolvedFile);
  if (folder.empty() || file.empty())
    return;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (file.compare(0, prefix.size(), prefix) != 0 || HoldsDiscImage(AResolvedFile))
    return;
  throw EIsoFileError("Cannot create image file '" + AIsoFile + "': it leads to '" + file +
                      "', a file of the folder being imaged ('" + AFolder +
                      "') and not an earlier image; that file is left as it is");
}
