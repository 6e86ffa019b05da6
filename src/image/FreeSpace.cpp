// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/FreeSpace.h"

#include "image/IsoBuilderError.h"

#include <cstdio>
#include <sys/statvfs.h>

namespace {

// "1 320 702 443 bytes (1.23 GiB)"
std::string SizeText(std::uint64_t ABytes)
{
  static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(ABytes);
  int unit = -1;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  if (unit < 0)
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(ABytes));
  else
    std::snprintf(text, sizeof text, "%llu bytes (%.2f %s)", static_cast<unsigned long long>(ABytes), value,
                  units[unit]);
  return text;
}

} // namespace

void EnsureFreeSpace(const std::string &AFolder, const std::string &AIsoFile, std::uint64_t ANeeded)
{
  struct statvfs info;
  // A file system that reports no size at all (fusefat: 0 blocks, 0 free)
  // does not know its free space; it is not full.
  if (statvfs(AFolder.c_str(), &info) != 0 || info.f_blocks == 0)
    return;
  const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (available >= ANeeded)
    return;
  throw EIsoFileError("Cannot write image file '" + AIsoFile + "': not enough space in folder '" + AFolder +
                      "': the image needs " + SizeText(ANeeded) + ", the folder has " + SizeText(available) +
                      " free");
}
