// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/FolderSearch.h"

#include "batch/NativePath.h"
#include "batch/PseudoFileSystems.h"
#include "batch/TextTrim.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <set>
#include <utility>
#include <vector>

namespace {

using TFolderIdentity = std::pair<dev_t, ino_t>;

class TFolderSearch {
public:
  TFolderSearch(TBDMVFolderList &AList, const TFolderSearchControl &AControl) : FList(AList), FControl(AControl) {}

  // Takes ownership of AFolderFd.
  void Search(int AFolderFd, const QString &AFolder);

private:
  bool Stopped() const { return FControl.Stop != nullptr && FControl.Stop->load(std::memory_order_relaxed); }
  bool EnterFolder(int AFolderFd);
  void SearchEntries(DIR *AListing, const QString &AFolder);

  TBDMVFolderList &FList;
  const TFolderSearchControl &FControl;
  // Every folder entered so far: the search's links may form any graph, not
  // only cycles through an ancestor, and a folder reached by a second path
  // has nothing new to give.
  std::set<TFolderIdentity> FVisited;
  TPseudoFileSystems FPseudoFileSystems;
};

bool IsHidden(const char *AName)
{
  return AName[0] == '.';
}

bool IsBDMVName(const char *AName)
{
  return strcasecmp(AName, "BDMV") == 0;
}

// A directory, links followed; FIFOs and devices are never opened.
bool IsDirectoryAt(int AFolderFd, const char *AName)
{
  struct stat info {};
  return fstatat(AFolderFd, AName, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

int OpenFolderAt(int AFolderFd, const char *AName)
{
  return openat(AFolderFd, AName, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

void TFolderSearch::Search(int AFolderFd, const QString &AFolder)
{
  if (Stopped() || !EnterFolder(AFolderFd)) {
    close(AFolderFd);
    return;
  }
  if (FControl.OnFolder)
    FControl.OnFolder(AFolder, FList.Count());
  DIR *listing = fdopendir(AFolderFd);
  if (listing == nullptr) {
    close(AFolderFd);
  } else {
    SearchEntries(listing, AFolder);
    closedir(listing);
  }
}

bool TFolderSearch::EnterFolder(int AFolderFd)
{
  struct stat info {};
  if (fstat(AFolderFd, &info) != 0)
    return false;
  if (FControl.SkippedDevice && info.st_dev == *FControl.SkippedDevice)
    return false;
  if (!FVisited.insert({info.st_dev, info.st_ino}).second)
    return false;
  return !FPseudoFileSystems.Holds(AFolderFd);
}

struct TListedName {
  QString Key; // upper-cased code unit by code unit
  std::string Name;
};

QString CaseBlindKey(const std::string &AName)
{
  QString key = FromNativePath(AName);
  for (QChar &unit : key)
    unit = unit.toUpper();
  return key;
}

// The visible entries of the listing in one fixed order. NTFS keeps a
// folder's entries in the order of their names upper-cased code unit by
// code unit, and lists them so; Blu-ray folders are walked in that order
// whatever file system holds them, so that the stop at BDMV finds the same
// movies everywhere. Names equal in that order (possible on a
// case-sensitive file system) follow byte order.
std::vector<std::string> SortedNames(DIR *AListing)
{
  std::vector<TListedName> listed;
  while (const dirent *entry = readdir(AListing)) {
    const char *name = entry->d_name;
    if (name[0] != '\0' && !IsHidden(name))
      listed.push_back({CaseBlindKey(name), name});
  }
  std::sort(listed.begin(), listed.end(), [](const TListedName &ALeft, const TListedName &ARight) {
    const int order = ALeft.Key.compare(ARight.Key, Qt::CaseSensitive);
    return order != 0 ? order < 0 : ALeft.Name < ARight.Name;
  });
  std::vector<std::string> names;
  names.reserve(listed.size());
  for (TListedName &entry : listed)
    names.push_back(std::move(entry.Name));
  return names;
}

void TFolderSearch::SearchEntries(DIR *AListing, const QString &AFolder)
{
  const QString prefix = AFolder.endsWith(u'/') ? AFolder : AFolder + u'/';
  const int folderFd = dirfd(AListing);
  for (const std::string &entryName : SortedNames(AListing)) {
    if (Stopped())
      return;
    const char *name = entryName.c_str();
    if (!IsDirectoryAt(folderFd, name))
      continue;
    if (IsBDMVName(name)) {
      FList.AddUnique(MovieFolderPath(AFolder));
      return;
    }
    const QString child = prefix + FromNativePath(name);
    // A movie there could not be handed to anything by name, and the limit
    // also bounds the depth of this recursion.
    if (ToNativePath(child).size() >= PATH_MAX)
      continue;
    const int childFd = OpenFolderAt(folderFd, name);
    if (childFd >= 0)
      Search(childFd, child);
  }
}

} // namespace

QString MovieFolderPath(const QString &AFolder)
{
  if (AFolder.size() > 1 && AFolder.endsWith(u'/'))
    return AFolder.chopped(1);
  return AFolder;
}

void SearchBDMVFolders(TBDMVFolderList &AList, const QString &AFolder, const TFolderSearchControl &AControl)
{
  if (TrimControl(AFolder).isEmpty())
    return;
  const int folderFd = open(ToNativePath(AFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (folderFd < 0)
    return;
  TFolderSearch(AList, AControl).Search(folderFd, AFolder);
}
