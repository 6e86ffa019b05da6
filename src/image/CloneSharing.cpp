#include "image/CloneSharing.h"

#include "udf/ImageRegions.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class TAnonymousFile {
public:
  explicit TAnonymousFile(const std::string &AFolder)
      : FFd(open(AFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600))
  {
  }
  ~TAnonymousFile()
  {
    if (FFd >= 0)
      close(FFd);
  }
  TAnonymousFile(const TAnonymousFile &) = delete;
  TAnonymousFile &operator=(const TAnonymousFile &) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

} // namespace

bool FolderClones(const std::string &AFolder)
{
  // Every file system known to clone (XFS, btrfs, bcachefs, OCFS2) also
  // makes anonymous files; one that cannot is taken for one that does not clone.
  TAnonymousFile source(AFolder);
  TAnonymousFile target(AFolder);
  if (source.Fd() < 0 || target.Fd() < 0)
    return false;
  const std::vector<char> block(4096, 'c');
  if (pwrite(source.Fd(), block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()))
    return false;
  return ioctl(target.Fd(), FICLONE, source.Fd()) == 0;
}

std::int64_t EstimateSharedByCloning(const IImageStream &AStream, const std::string &AImageFolder)
{
  const auto *regions = dynamic_cast<const IImageRegions *>(&AStream);
  struct stat folder;
  if (!regions || stat(AImageFolder.c_str(), &folder) != 0 || !FolderClones(AImageFolder))
    return 0;
  return static_cast<std::int64_t>(regions->AlignedSourceBytesOn(folder.st_dev));
}
