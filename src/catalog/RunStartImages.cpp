// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/RunStartImages.h"

#include "catalog/NativePath.h"

#include <sys/stat.h>

void TRunStartImages::Take(const QStringList &APaths)
{
  FImages.clear();
  for (const QString &path : APaths) {
    TRunStartImage image;
    image.Tracked = true;
    struct stat info;
    if (stat(ToNativePath(path).c_str(), &info) == 0) {
      image.Existed = true;
      image.Device = info.st_dev;
      image.Inode = info.st_ino;
    }
    FImages[path] = image;
  }
}

TRunStartImage TRunStartImages::At(const QString &APath) const
{
  const auto found = FImages.find(APath);
  return found == FImages.end() ? TRunStartImage{} : found->second;
}
