// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/AacsCheck.h"

#include "batch/BDMVStructure.h"
#include "batch/NativePath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 32 source packets of 192 bytes each: 4 header bytes plus a 188-byte transport packet.
constexpr std::size_t AlignedUnitSize = 6144;
// The top two bits of the first byte of a source packet's header.
constexpr unsigned char CopyPermissionBits = 0xC0;
// The MPEG transport packet sync byte, found right after the 4-byte header.
constexpr unsigned char SyncByte = 0x47;

bool EndsWithIgnoringCase(const std::string &AName, const std::string &ASuffix)
{
  if (AName.size() < ASuffix.size())
    return false;
  return strcasecmp(AName.c_str() + AName.size() - ASuffix.size(), ASuffix.c_str()) == 0;
}

bool IsDirectory(const std::string &APath)
{
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> NamesIn(const std::string &AFolder)
{
  std::vector<std::string> names;
  DIR *listing = opendir(AFolder.c_str());
  // An unreadable folder yields no names, so nothing in it is reported.
  if (listing == nullptr)
    return names;
  while (const dirent *entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  closedir(listing);
  // Sorting makes "first" the first in byte order, not in the order readdir returns entries.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Relative(const std::string &ABase, const std::string &APath)
{
  // Drops the base and its separating slash: base "/m" and path "/m/BDMV/STREAM/00001.m2ts" give
  // "BDMV/STREAM/00001.m2ts". A path not under the base is returned whole.
  return APath.size() > ABase.size() && APath.compare(0, ABase.size(), ABase) == 0 ? APath.substr(ABase.size() + 1)
                                                                                   : APath;
}

// The AACS folder at the top of the movie in any letter case, as its name.
std::string AacsFolderName(const std::string &AMovie, const udf::TPathPatterns &ALeftOut)
{
  for (const std::string &name : NamesIn(AMovie))
    if (strcasecmp(name.c_str(), "AACS") == 0 && IsDirectory(AMovie + "/" + name) && !ALeftOut.Matches(name))
      return name;
  return {};
}

// The first stream (in name order) that is encrypted, relative to the movie.
std::string EncryptedStream(const std::string &AMovie, const QString &AMovieFolder, const udf::TPathPatterns &ALeftOut)
{
  const QString streams = FindBDMVFolder(AMovieFolder, "/BDMV/STREAM");
  // Without a stream folder no stream can be encrypted.
  if (streams.isEmpty())
    return {};
  const std::string folder = ToNativePath(streams);
  for (const std::string &name : NamesIn(folder)) {
    const std::string path = folder + "/" + name;
    const std::string relative = Relative(AMovie, path);
    // The checks are ordered so that streams left out of the image are never opened.
    if (EndsWithIgnoringCase(name, ".m2ts") && !ALeftOut.Matches(relative) && IsEncryptedStream(path))
      return relative;
  }
  return {};
}

} // namespace

bool IsEncryptedStream(const std::string &APath)
{
  // Non-blocking: a FIFO named like a stream must not hang the batch.
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return false;
  struct stat info {};
  bool encrypted = false;
  // Only regular files are read; a FIFO or device named .m2ts counts as unencrypted.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::array<unsigned char, 5> header{};
    for (int unit = 0; unit < AacsUnitsChecked && !encrypted; ++unit) {
      // Reads 5 bytes at offsets 0, 6144, 12288 and 18432 for AacsUnitsChecked = 4. A file too
      // short for the next unit stops the loop with the verdict so far.
      const ssize_t got = pread(fd, header.data(), header.size(), static_cast<off_t>(unit * AlignedUnitSize));
      if (got != static_cast<ssize_t>(header.size()))
        break;
      // A unit whose byte 4 is not the sync byte is not a source packet, so its bits do not count.
      encrypted = header[4] == SyncByte && (header[0] & CopyPermissionBits) != 0;
    }
  }
  close(fd);
  return encrypted;
}

QStringList AacsWarnings(const QString &AMovieFolder, const udf::TPathPatterns &ALeftOut)
{
  std::string movie = ToNativePath(AMovieFolder);
  // Trailing slashes go so that Relative strips exactly one separator: "/movie//" becomes
  // "/movie", while "/" stays as it is.
  while (movie.size() > 1 && movie.back() == '/')
    movie.pop_back();
  const std::string encrypted = EncryptedStream(movie, AMovieFolder, ALeftOut);
  // An encrypted stream is the only warning given; the AACS folder is looked for only when no
  // stream is encrypted.
  if (!encrypted.empty())
    return {QStringLiteral("stream '%1' is encrypted (AACS copy-permission bits set): the image will not play "
                           "without the disc's keys")
                .arg(FromNativePath(encrypted))};
  const std::string aacs = AacsFolderName(movie, ALeftOut);
  if (!aacs.empty())
    return {QStringLiteral("folder '%1' is present but the streams are not encrypted: players will treat the image "
                           "as encrypted and may refuse it; leave the folder out with --exclude AACS (ostrail-cli) "
                           "or move it out of the movie folder")
                .arg(FromNativePath(aacs))};
  return {};
}
