// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/Playability.h"

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

#include "image/ClipExtents.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

std::optional<TDiscTitles> ReadDiscTitles(const std::string &APath)
{
  // Its log goes to stderr by default; a verification reports in its own words.
  bd_set_debug_mask(0);
  BLURAY *disc = bd_open(APath.c_str(), nullptr);
  if (!disc)
    return std::nullopt;
  TDiscTitles titles;
  titles.Count = bd_get_titles(disc, TITLES_RELEVANT, 0);
  const int main = bd_get_main_title(disc);
  if (titles.Count > 0 && main >= 0) {
    if (BLURAY_TITLE_INFO *info = bd_get_title_info(disc, static_cast<std::uint32_t>(main), 0)) {
      titles.MainTitleTicks = info->duration;
      bd_free_title_info(info);
    }
  }
  bd_close(disc);
  return titles;
}

std::string FormatTitleLength(std::uint64_t ATicks)
{
  const std::uint64_t seconds = ATicks / 90000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

namespace {

// The first clip information file libbluray would read (BDMV/CLIPINF, or
// its backup) whose extent table does not fit its block: libbluray would
// make room for all the points its count claims, up to 16 GiB.
std::optional<std::string> ClipInfoBeyondItsBlocks(const std::string &AFolder)
{
  for (const char *clipInfo : {"/BDMV/CLIPINF", "/BDMV/BACKUP/CLIPINF"}) {
    const std::string folder = AFolder + clipInfo;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
      continue;
    std::optional<std::string> found;
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".clpi") == 0 &&
          !ClipExtentTablesFit(folder + "/" + name)) {
        found = folder + "/" + name;
        break;
      }
    }
    closedir(dir);
    if (found)
      return found;
  }
  return std::nullopt;
}

std::string Describe(const TDiscTitles &ATitles)
{
  return std::to_string(ATitles.Count) + " title(s), main title " + FormatTitleLength(ATitles.MainTitleTicks);
}

} // namespace

void CheckPlayability(const std::string &AImage, const std::string &AFolder, TVerifyReport &AReport)
{
  struct stat info;
  if (stat((AFolder + "/BDMV/index.bdmv").c_str(), &info) != 0) {
    AReport.AddNote("'" + AFolder + "' holds no BDMV/index.bdmv: not a playable Blu-ray, its files were verified only");
    return;
  }
  // The image holds the folder's files byte for byte (the check that
  // compares them says so): the folder's clip files speak for both.
  if (const auto clipInfo = ClipInfoBeyondItsBlocks(AFolder)) {
    AReport.AddNote("'" + *clipInfo +
                    "': extent table does not fit its block, so libbluray is not asked: the files were verified only");
    return;
  }
  const auto folder = ReadDiscTitles(AFolder);
  if (!folder) {
    AReport.AddNote("libbluray cannot open '" + AFolder + "' as a Blu-ray either: its files were verified only");
    return;
  }
  const auto image = ReadDiscTitles(AImage);
  if (!image) {
    AReport.AddProblem("libbluray opens the folder (" + Describe(*folder) + ") but not the image as a Blu-ray");
    return;
  }
  if (image->Count < folder->Count)
    AReport.AddProblem("libbluray lists " + std::to_string(image->Count) + " title(s) in the image, " +
                       std::to_string(folder->Count) + " in the folder");
  else if (image->MainTitleTicks != folder->MainTitleTicks)
    AReport.AddProblem("libbluray finds a main title of " + FormatTitleLength(image->MainTitleTicks) +
                       " in the image, " + FormatTitleLength(folder->MainTitleTicks) + " in the folder");
  else
    AReport.AddNote("Blu-ray: " + Describe(*image) + ", as in the folder");
}
