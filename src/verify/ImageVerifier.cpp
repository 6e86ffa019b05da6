// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/ImageVerifier.h"

#include "verify/ContentComparer.h"
#include "verify/ImageFile.h"
#include "verify/Playability.h"
#include "verify/SourceEntries.h"
#include "verify/SharedStreams.h"
#include "verify/UdfReadVolume.h"
#include "verify/UdfStructure.h"

#include <optional>
#include <sys/stat.h>

namespace {

std::string Describe(bool AIsDirectory, std::uint64_t ASize)
{
  return AIsDirectory ? "a folder" : "a file of " + std::to_string(ASize) + " bytes";
}

// Tree, sizes and times; returns the files whose bytes are to be compared.
std::vector<TFileToCompare> CompareTrees(const TSourceEntries &ASource, const TUdfReadEntries &AImage,
                                         const TImageEntries &ADescriptors, TVerifyReport &AReport)
{
  std::vector<TFileToCompare> files;
  for (const auto &[path, source] : ASource) {
    const auto found = AImage.find(path);
    if (found == AImage.end()) {
      AReport.AddProblem("'" + path + "' is missing from the image (" + Describe(source.IsDirectory, source.Size) +
                         " in the folder)");
      continue;
    }
    const TUdfReadEntry &image = found->second;
    if (image.IsDirectory != source.IsDirectory ||
        (!source.IsDirectory && static_cast<std::uint64_t>(image.Size) != source.Size)) {
      AReport.AddProblem("'" + path + "' is " + Describe(source.IsDirectory, source.Size) + " in the folder but " +
                         Describe(image.IsDirectory, static_cast<std::uint64_t>(image.Size)) + " in the image");
      continue;
    }
    const auto recorded = ADescriptors.find(path);
    if (recorded == ADescriptors.end())
      AReport.AddProblem("'" + path + "' is listed by libudfread but not reached through the image's descriptors");
    else if (recorded->second.ModificationTime != source.ModificationTime)
      AReport.AddProblem("'" + path + "' was modified at " + std::to_string(source.ModificationTime) +
                         " (seconds since 1970), the image records " +
                         std::to_string(recorded->second.ModificationTime));
    if (!source.IsDirectory)
      files.push_back(TFileToCompare{path, source.SourcePath, source.Size, image.FirstBlock});
  }
  for (const auto &[path, image] : AImage)
    if (!ASource.contains(path))
      AReport.AddProblem("'" + path + "' is in the image (" +
                         Describe(image.IsDirectory, static_cast<std::uint64_t>(image.Size)) +
                         ") but not in the folder");
  return files;
}

bool IsFolder(const std::string &APath)
{
  struct stat info;
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

TVerifyReport VerifyImage(const std::string &AImage, const std::string &AFolder, const TVerifyOptions &AOptions,
                          const TVerifyProgressEvent &AOnProgress)
{
  TImageFile image(AImage);
  if (!IsFolder(AFolder))
    throw EVerifyError("Folder '" + AFolder + "' does not exist or is no folder");
  TVerifyReport report(AOptions.MaxListed);
  // What the copy left in the page cache would prove nothing about the disk.
  image.DropCache(0, 0);
  const TImageEntries descriptors = CheckUdfStructure(image, report, AOptions.VolumeName);
  TSourceEntries source;
  try {
    // An image inside its folder is never part of itself.
    std::vector<std::string> excluded = AOptions.ExcludedPaths;
    excluded.push_back(AImage);
    source = ScanSourceEntries(AFolder, excluded, AOptions.ExcludePatterns, AOptions.StandardFolders);
  } catch (const std::exception &e) {
    report.AddProblem(std::string("the folder cannot be read as an image would read it: ") + e.what());
    return report;
  }
  std::optional<TUdfReadVolume> volume;
  TUdfReadEntries entries;
  try {
    volume.emplace(image);
    entries = volume->Entries();
  } catch (const EVerifyError &e) {
    report.AddProblem(e.what());
    return report;
  }
  const auto files = CompareTrees(source, entries, descriptors, report);
  TContentComparer(*volume, report).Compare(files, AOnProgress);
  NoteSharedInterleaving(descriptors, report);
  CheckPlayability(AImage, AFolder, report);
  return report;
}
