// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/FileSizeLimit.h"

#include "image/IsoBuilderError.h"

#include <cstdio>
#include <fstream>
#include <linux/magic.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

constexpr std::uint64_t FatLimit = 0xFFFFFFFFull; // a 32-bit size field
constexpr std::uint64_t FuseMagic = 0x65735546;   // FUSE_SUPER_MAGIC

// The type the FUSE file system with device ADevice mounted as. FUSE reports
// 32 file size bits for every file system it serves, NTFS included, so only
// the name of the driver tells FAT apart; reading one small file costs nothing.
std::string FuseMountType(dev_t ADevice)
{
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string device = std::to_string(major(ADevice)) + ":" + std::to_string(minor(ADevice));
  std::string line;
  while (std::getline(mounts, line)) {
    // "36 25 0:40 / /mnt rw,relatime - fuse.fusefat fusefat rw,..."
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != device)
      continue;
    const auto separator = line.find(" - ");
    if (separator == std::string::npos)
      continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

std::string GiBText(std::uint64_t ABytes)
{
  char text[64];
  std::snprintf(text, sizeof text, "%llu bytes (%.2f GiB)", static_cast<unsigned long long>(ABytes),
                static_cast<double>(ABytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

} // namespace

std::optional<std::uint64_t> FileSizeLimitOf(std::uint64_t AMagic, const std::string &AMountType)
{
  if (AMagic == MSDOS_SUPER_MAGIC)
    return FatLimit;
  if (AMagic == FuseMagic && (AMountType == "fuse.fusefat" ||
                              AMountType == "fuseblk.fusefat"))
    return FatLimit;
  return std::nullopt;
}

std::optional<std::uint64_t> FileSizeLimit(const std::string &AFolder)
{
  struct statfs system;
  struct stat folder;
  if (statfs(AFolder.c_str(), &system) != 0 || stat(AFolder.c_str(), &folder) != 0)
    return std::nullopt;
  const auto magic = static_cast<std::uint64_t>(system.f_type);
  return FileSizeLimitOf(magic, magic == FuseMagic ? FuseMountType(folder.st_dev) : std::string());
}

void EnsureImageSizeFits(const std::string &AFolder, const std::string &AIsoFile, std::uint64_t ASize)
{
  const auto limit = FileSizeLimit(AFolder);
  if (!limit || ASize <= *limit)
    return;
  throw EIsoFileError("Cannot write image file '" + AIsoFile + "': folder '" + AFolder +
                      "' is on a FAT file system, which cannot hold a file of 4 GiB or more (at most " +
                      GiBText(*limit) + "), and the image needs " + GiBText(ASize) +
                      ". Choose an output folder on a file system that holds it, such as exFAT, NTFS or ext4");
}
