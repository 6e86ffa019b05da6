// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/CloneSharing.h"

#include "udf/ImageRegions.h"
#include "udf/UniqueFd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int OpenAnonymousFile(const std::string &AFolder)
{
  return open(AFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

} // namespace

bool FolderClones(const std::string &AFolder)
{
  // Every file system known to clone (XFS, btrfs, bcachefs, OCFS2) also
  // makes anonymous files; one that cannot is taken for one that does not clone.
  const TUniqueFd source(OpenAnonymousFile(AFolder));
  const TUniqueFd target(OpenAnonymousFile(AFolder));
  if (source.Get() < 0 || target.Get() < 0)
    return false;
  const std::vector<char> block(4096, 'c');
  if (pwrite(source.Get(), block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()))
    return false;
  return ioctl(target.Get(), FICLONE, source.Get()) == 0;
}

namespace {

// One block of the real source cloned into a scratch file where the image
// will go: the pair itself answers, whatever devices the two report.
bool ClonesInto(const std::string &ASource, const std::string &AImageFolder)
{
  // O_NONBLOCK: a file swapped for a FIFO since the scan must not hang here.
  const int source = open(ASource.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (source < 0)
    return false;
  struct stat info;
  bool clones = false;
  if (fstat(source, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 4096) {
    const TUniqueFd target(OpenAnonymousFile(AImageFolder));
    file_clone_range range{};
    range.src_fd = source;
    range.src_length = 4096;
    clones = target.Get() >= 0 && ioctl(target.Get(), FICLONERANGE, &range) == 0;
  }
  close(source);
  return clones;
}

} // namespace

std::int64_t EstimateSharedByCloning(const IImageStream &AStream, const std::string &AImageFolder)
{
  const auto *regions = dynamic_cast<const IImageRegions *>(&AStream);
  if (!regions)
    return 0;
  std::uint64_t shared = 0;
  for (const TSourceSample &sample : regions->SourceSamples())
    if (ClonesInto(sample.Path, AImageFolder))
      shared += regions->AlignedSourceBytesOn(sample.Device);
  return static_cast<std::int64_t>(shared);
}
