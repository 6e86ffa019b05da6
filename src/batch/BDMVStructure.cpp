// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/BDMVStructure.h"

#include "batch/NativePath.h"

#include <dirent.h>
#include <filesystem>
#include <strings.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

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

char AsciiUpper(char AChar)
{
  return AChar >= 'a' && AChar <= 'z' ? static_cast<char>(AChar - 'a' + 'A') : AChar;
}

bool EqualIgnoringAsciiCase(const char *AName, const std::string &AWanted)
{
  std::size_t i = 0;
  for (; AName[i] != '\0' && i < AWanted.size(); ++i)
    if (AsciiUpper(AName[i]) != AsciiUpper(AWanted[i]))
      return false;
  return AName[i] == '\0' && i == AWanted.size();
}

struct TEntry {
  std::string Path;
  bool IsDirectory = false;
};

// The entry of AFolder named AName, letter case of ASCII letters aside, as
// a case-blind file system would find it: the exact spelling first, else a
// folder, else any entry (a file in the way), the lowest name winning among
// equals so that the answer does not depend on the listing order.
std::optional<TEntry> FindEntry(const std::string &AFolder, const std::string &AName)
{
  const std::string exact = AFolder + "/" + AName;
  struct stat info {};
  if (lstat(exact.c_str(), &info) == 0)
    return TEntry{exact, IsDirectory(exact)};
  DIR *listing = opendir(AFolder.c_str());
  if (listing == nullptr)
    return std::nullopt;
  std::optional<TEntry> best;
  std::string bestName;
  while (const dirent *entry = readdir(listing)) {
    if (!EqualIgnoringAsciiCase(entry->d_name, AName))
      continue;
    TEntry found{AFolder + "/" + entry->d_name, false};
    found.IsDirectory = IsDirectory(found.Path);
    const bool better = !best || (found.IsDirectory && !best->IsDirectory) ||
                        (found.IsDirectory == best->IsDirectory && entry->d_name < bestName);
    if (better) {
      best = found;
      bestName = entry->d_name;
    }
  }
  closedir(listing);
  return best;
}

std::vector<std::string> Steps(const char *AEntry)
{
  std::vector<std::string> steps;
  std::string rest = AEntry + 1; // past the leading '/'
  for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1))
    steps.push_back(rest.substr(0, slash));
  steps.push_back(rest);
  return steps;
}

// The folder at AEntry below ABase, every step a folder in any letter case.
std::optional<std::string> FindFolder(const std::string &ABase, const char *AEntry)
{
  std::string folder = ABase;
  for (const std::string &step : Steps(AEntry)) {
    const auto found = FindEntry(folder, step);
    if (!found || !found->IsDirectory)
      return std::nullopt;
    folder = found->Path;
  }
  return folder;
}

bool EntryExists(const std::string &ABase, const char *AEntry)
{
  return FindFolder(ABase, AEntry).has_value();
}

// Follows AEntry below ABase through what exists in any letter case and
// creates the rest in the spelling of the table. ABase itself is never
// created, so nothing appears when the movie folder is gone; an entry in
// the way that is no folder leaves the rest missing.
void CreateEntry(const std::string &ABase, const char *AEntry)
{
  if (!IsDirectory(ABase))
    return;
  std::string folder = ABase;
  for (const std::string &step : Steps(AEntry)) {
    const auto found = FindEntry(folder, step);
    if (found && !found->IsDirectory)
      return;
    const std::string path = found ? found->Path : folder + "/" + step;
    if (!found && mkdir(path.c_str(), 0777) != 0)
      return;
    folder = path;
  }
}

} // namespace

std::vector<std::string> StandardImageFolders(bool ACompleteBDMV)
{
  if (!ACompleteBDMV)
    return {};
  return {BDMVSubFolders.begin(), BDMVSubFolders.end()};
}

bool IsBDMVStructureComplete(const QString &AMovieFolder)
{
  const std::string base = BaseFolder(AMovieFolder);
  for (const char *entry : BDMVSubFolders)
    if (!EntryExists(base, entry))
      return false;
  return true;
}

void ForceBDMVStructure(const QString &AMovieFolder)
{
  const std::string base = BaseFolder(AMovieFolder);
  for (const char *entry : BDMVSubFolders)
    if (!EntryExists(base, entry))
      CreateEntry(base, entry);
}

QString FindBDMVFolder(const QString &AMovieFolder, const char *ARelative)
{
  const auto found = FindFolder(BaseFolder(AMovieFolder), ARelative);
  return found ? FromNativePath(*found) : QString();
}

QString MovieFolderWarning(const QString &AFolder)
{
  const std::string folder = BaseFolder(AFolder);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !FindBDMVFolder(AFolder, "/BDMV").isEmpty())
    return QString();
  const std::filesystem::path absolute = std::filesystem::absolute(folder).lexically_normal();
  const std::filesystem::path named = absolute.has_filename() ? absolute : absolute.parent_path();
  if (strcasecmp(named.filename().c_str(), "BDMV") == 0)
    return QStringLiteral("'%1' is the BDMV folder itself: its image is no disc a player takes; give the movie "
                          "folder that holds it, '%2'")
        .arg(AFolder, FromNativePath(named.parent_path().string()));
  return QStringLiteral("'%1' holds no BDMV folder: its image is no disc a player takes; give a movie folder, "
                        "the one that holds BDMV")
      .arg(AFolder);
}
