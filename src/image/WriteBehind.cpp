// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/WriteBehind.h"

#include "image/IsoBuilderError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

TWriteBehind::TWriteBehind(int AImageFd, std::string AImagePath)
    : FImageFd(AImageFd), FImagePath(std::move(AImagePath))
{
}

void TWriteBehind::Written(std::uint64_t AEnd)
{
  // Nothing happens until a stretch has passed since the last start. Example: FStarted 0 and AEnd
  // 70 MiB start writing bytes 0 to 70 MiB.
  if (!FEnabled || AEnd < FStarted + Stretch)
    return;
  if (sync_file_range(FImageFd, static_cast<off_t>(FStarted), static_cast<off_t>(AEnd - FStarted),
                      SYNC_FILE_RANGE_WRITE) != 0) {
    // ESPIPE, EINVAL: not a file this works on; the final flush does it all.
    if (errno != ESPIPE && errno != EINVAL)
      throw EIsoFileError("Cannot write image file '" + FImagePath + "': " + std::strerror(errno));
    // Once disabled, every later call returns at once.
    FEnabled = false;
    return;
  }
  // Waits for the range started last time, [FDone, FStarted), and only then drops its pages,
  // because they are on the disk by then.
  if (FStarted > FDone) {
    const auto offset = static_cast<off_t>(FDone);
    const auto length = static_cast<off_t>(FStarted - FDone);
    if (sync_file_range(FImageFd, offset, length,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
      throw EIsoFileError("Cannot write image file '" + FImagePath + "': " + std::strerror(errno));
    (void)posix_fadvise(FImageFd, offset, length, POSIX_FADV_DONTNEED);
    FDone = FStarted;
  }
  // The range just started is waited for on the next call that passes a whole stretch.
  FStarted = AEnd;
}
