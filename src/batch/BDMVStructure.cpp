#include "batch/BDMVStructure.h"

#include "batch/NativePath.h"

#include <string>
#include <sys/stat.h>

namespace {

std::string BaseFolder(const QString &AMovieFolder)
{
  std::string base = ToNativePath(AMovieFolder);
  if (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

bool IsDirectory(const std::string &APath)
{
  struct stat info {};
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the missing folders from ABase + the first step of ARelative down to
// ABase + ARelative; ABase itself is never created, so nothing appears when
// the movie folder is gone.
void CreateBelow(const std::string &ABase, const std::string &ARelative)
{
  for (std::size_t end = ARelative.find('/', 1);; end = ARelative.find('/', end + 1)) {
    const std::string path = ABase + ARelative.substr(0, end);
    if (!IsDirectory(path) && mkdir(path.c_str(), 0777) != 0)
      return;
    if (end == std::string::npos)
      return;
  }
}

} // namespace

bool IsBDMVStructureComplete(const QString &AMovieFolder)
{
  const std::string base = BaseFolder(AMovieFolder);
  for (const char *entry : BDMVSubFolders)
    if (!IsDirectory(base + entry))
      return false;
  return true;
}

void ForceBDMVStructure(const QString &AMovieFolder)
{
  const std::string base = BaseFolder(AMovieFolder);
  for (const char *entry : BDMVSubFolders)
    if (!IsDirectory(base + entry))
      CreateBelow(base, entry);
}
