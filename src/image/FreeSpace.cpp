// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/FreeSpace.h"

#include "image/IsoBuilderError.h"
#include "image/SizeText.h"

#include <sys/statvfs.h>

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
