// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/BDMVFolderList.h"

#include "batch/NativePath.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// True only when both paths exist and are different folders on disk.
bool AreDistinctFolders(const QString &AFirst, const QString &ASecond)
{
  struct stat first {};
  struct stat second {};
  if (stat(ToNativePath(AFirst).c_str(), &first) != 0 || stat(ToNativePath(ASecond).c_str(), &second) != 0)
    return false;
  return first.st_dev != second.st_dev || first.st_ino != second.st_ino;
}

} // namespace

TBDMVFolderList::TBDMVFolderList(const QLocale &ALocale) : FCollator(ALocale)
{
  FCollator.setCaseSensitivity(Qt::CaseInsensitive);
}

bool TBDMVFolderList::Contains(const QString &AFolder) const
{
  return std::any_of(FFolders.begin(), FFolders.end(),
                     [&](const QString &AListed) { return SameEntry(AListed, AFolder); });
}

bool TBDMVFolderList::AddUnique(const QString &AFolder)
{
  if (Contains(AFolder))
    return false;
  FFolders.append(AFolder);
  return true;
}

void TBDMVFolderList::Sort()
{
  std::stable_sort(FFolders.begin(), FFolders.end(),
                   [this](const QString &ALeft, const QString &ARight) { return FCollator.compare(ALeft, ARight) < 0; });
}

void TBDMVFolderList::RemoveAt(qsizetype AIndex)
{
  FFolders.removeAt(AIndex);
}

void TBDMVFolderList::Clear()
{
  FFolders.clear();
}

// Paths that differ only in letter case name one folder on a case-blind file
// system (the same folder reached twice), but two folders on a case-sensitive
// one; treating the latter as one entry would silently leave a movie out of
// the batch, so collator-equal paths count as one entry unless the file
// system shows two distinct folders.
bool TBDMVFolderList::SameEntry(const QString &AListed, const QString &AFolder) const
{
  return FCollator.compare(AListed, AFolder) == 0 && !AreDistinctFolders(AListed, AFolder);
}
