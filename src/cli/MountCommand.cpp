// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli mount: the movie folders below the given folders, served as
// one disc image each through FUSE, without writing any image.

#include "batch/NativePath.h"
#include "cli/CommandTables.h"
#include "cli/Commands.h"
#include "cli/ExcludeOption.h"
#include "cli/MaxSizeOption.h"
#include "cli/RevisionOption.h"
#include "cli/VolumeNameOption.h"
#include "mount/FuseMount.h"
#include "mount/ImageLibrary.h"
#include "mount/MountLog.h"
#include "mount/MountPointCheck.h"
#include "settings/SettingsStore.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Absolute and without "." or ".." steps, as the batch lists folders.
QString AbsoluteFolder(const std::string &AFolder)
{
  return QDir::cleanPath(QDir::current().absoluteFilePath(FromNativePath(AFolder)));
}

void ReadMountOptions(const std::string &AText, TMountOptions &AOptions)
{
  std::istringstream items(AText);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == "allow_other")
      AOptions.AllowOther = true;
    else if (item != "ro" && !item.empty())
      throw EUsageError("unknown mount option '" + item + "' (allow_other and ro are known)");
  }
}

// Throws EUsageError; returns false for --help.
bool ParseMountArguments(int AArgc, char **AArgv, TMountOptions &AOptions)
{
  const TParsedCommand parsed = ParseCommand(MountCommandTable(), AArgc, AArgv);
  if (parsed.Help())
    return false;
  AOptions.Revision = RevisionOption(parsed, AOptions.Revision);
  AOptions.VolumeName = parsed.Value("volume-name").value_or(AOptions.VolumeName);
  if (const auto problem = VolumeNameProblem(AOptions.VolumeName))
    throw EUsageError(*problem);
  AOptions.ExcludePatterns = parsed.Values("exclude");
  if (const auto problem = ExcludePatternProblem(AOptions.ExcludePatterns))
    throw EUsageError(*problem);
  AOptions.ShareSsif = !parsed.IsSet("no-share-ssif");
  AOptions.MaxSize = MaxSizeOption(parsed);
  // As the batch names images: the window's stored choice unless given.
  AOptions.SpaceToDot = parsed.LastOf("space-to-dot", "no-space-to-dot")
                            .value_or(TSettingsStore().ReadBool(SettingsSection, SettingSpaceToDot, false));
  AOptions.Foreground = parsed.IsSet("foreground");
  for (const std::string &options : parsed.Values("options"))
    ReadMountOptions(options, AOptions);
  const std::vector<std::string> &positionals = parsed.Positionals();
  if (positionals.size() < 2)
    throw EUsageError("expected at least one FOLDER and a MOUNTPOINT");
  for (std::size_t i = 0; i + 1 < positionals.size(); ++i) {
    struct stat info {};
    if (stat(positionals[i].c_str(), &info) != 0)
      throw EUsageError("cannot use '" + positionals[i] + "': " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
      throw EUsageError("'" + positionals[i] + "' is not a folder");
    AOptions.Folders.append(AbsoluteFolder(positionals[i]));
  }
  AOptions.MountPoint = ToNativePath(AbsoluteFolder(positionals.back()));
  try {
    EnsureMountPointUsable(AOptions.MountPoint, AOptions.Folders);
    if (AOptions.AllowOther)
      EnsureAllowOtherPermitted();
  } catch (const EMountRefused &AError) {
    throw EUsageError(AError.what());
  }
  return true;
}

} // namespace

int RunMountCommand(int AArgc, char **AArgv)
{
  TMountOptions options;
  try {
    if (!ParseMountArguments(AArgc, AArgv, options)) {
      std::fputs(CommandHelp(MountCommandTable()).c_str(), stdout);
      return 0;
    }
  } catch (const EUsageError &AError) {
    return ReportUsageError("mount", AError.what());
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    std::fprintf(stderr, "ostrail-cli mount: /dev/fuse cannot be opened (%s): FUSE is not available here\n",
                 std::strerror(errno));
    return 1;
  }
  // Every movie is planned once before the mount, so that its image has
  // its size from the first listing on (and a 3D movie's .ssif its proof).
  TImageLibrary library(options, MountLog);
  library.Refresh();
  if (library.List().empty())
    MountLog("no movie folder (a folder holding BDMV) was found yet; the mount lists movies as they appear");
  return ServeLibrary(library, options) == 0 ? 0 : 1;
}
