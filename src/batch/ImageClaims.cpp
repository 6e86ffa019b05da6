// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageClaims.h"

#include "batch/BatchError.h"
#include "batch/ImageName.h"
#include "batch/NativePath.h"

#include <sys/stat.h>

QString TImageClaims::ImagePathFor(const QString &APrefix, const QString &AName, int ARow) const
{
  // Every step past the first needs a distinct claimed file, so the search ends.
  const int last = static_cast<int>(FImages.size()) + 1;
  for (int number = 1; number <= last; ++number) {
    const QString path = APrefix + NumberedImageName(AName, number);
    if (!IsClaimedByOtherRow(path, ARow))
      return path;
  }
  throw EBatchError("No free image file name for '" + (APrefix + NumberedImageName(AName, 1)).toStdString() +
                    "': every numbered variant is an image of another movie of this batch.");
}

void TImageClaims::Claim(const QString &AImagePath, int ARow)
{
  struct stat info {};
  if (stat(ToNativePath(AImagePath).c_str(), &info) == 0)
    FImages[{info.st_dev, info.st_ino}] = ARow;
}

bool TImageClaims::IsClaimedByOtherRow(const QString &AImagePath, int ARow) const
{
  struct stat info {};
  if (stat(ToNativePath(AImagePath).c_str(), &info) != 0)
    return false;
  const auto claim = FImages.find({info.st_dev, info.st_ino});
  return claim != FImages.end() && claim->second != ARow;
}
