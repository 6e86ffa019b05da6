// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/ImageTree.h"

#include "udf/Descriptors.h"
#include "verify/ImageFile.h"
#include "verify/UdfFields.h"
#include "verify/VerifyError.h"
#include "verify/VerifyReport.h"

#include <array>
#include <stdexcept>

namespace {

// A time as the image records it: whole seconds, years 1 to 9999. None for
// a time the writer cannot record at all.
std::optional<std::int64_t> RecordedTime(std::int64_t ASeconds)
{
  std::array<std::uint8_t, 12> field{};
  try {
    udf::PutTimestamp(field.data(), ASeconds);
  } catch (const std::invalid_argument &) {
    return std::nullopt;
  }
  return udfcheck::TimestampSeconds(field.data());
}

std::string Kind(bool AIsDirectory)
{
  return AIsDirectory ? "a folder" : "a file";
}

class TTreeComparer {
public:
  TTreeComparer(const TImageEntries &AImage, const TSourceEntries &AFolder) : FImage(AImage), FFolder(AFolder) {}

  TTreeComparison Run()
  {
    for (const auto &[path, entry] : FImage)
      if (!entry.IsDirectory)
        FResult.ImageWeight += entry.Size + 1;
    for (const auto &[path, source] : FFolder) {
      if (!source.IsDirectory)
        FResult.FolderWeight += source.Size + 1;
      Entry(path, source);
    }
    for (const auto &[path, entry] : FImage)
      if (!FFolder.contains(path))
        Differ("'" + path + "' is in the image (" + Kind(entry.IsDirectory) + ") but not in the folder");
    return FResult;
  }

private:
  void Differ(const std::string &AText)
  {
    if (!FResult.Difference)
      FResult.Difference = AText;
  }

  void Entry(const std::string &APath, const TSourceEntry &ASource)
  {
    const auto found = FImage.find(APath);
    if (found == FImage.end()) {
      Differ("'" + APath + "' is in the folder (" + Kind(ASource.IsDirectory) + ") but not in the image");
      return;
    }
    const TImageEntry &image = found->second;
    if (image.IsDirectory != ASource.IsDirectory) {
      Differ("'" + APath + "' is " + Kind(ASource.IsDirectory) + " in the folder but " + Kind(image.IsDirectory) +
             " in the image");
      return;
    }
    if (!ASource.IsDirectory && image.Size != ASource.Size) {
      Differ("'" + APath + "' holds " + std::to_string(ASource.Size) + " bytes in the folder, " +
             std::to_string(image.Size) + " in the image");
      return;
    }
    const bool timed = !ASource.IsDirectory || !ASource.SourcePath.empty();
    if (timed && RecordedTime(ASource.ModificationTime) != image.ModificationTime) {
      Differ("'" + APath + "' was modified at " + std::to_string(ASource.ModificationTime) +
             " (seconds since 1970), the image records " + std::to_string(image.ModificationTime));
      return;
    }
    if (!ASource.IsDirectory)
      FResult.SharedWeight += ASource.Size + 1;
  }

  const TImageEntries &FImage;
  const TSourceEntries &FFolder;
  TTreeComparison FResult;
};

} // namespace

TImageEntries ReadImageTree(const std::string &AImage)
{
  const TImageFile image(AImage);
  TVerifyReport report(1);
  // The mirror of the metadata matters to a player that finds the main
  // copy damaged, not to which folder the image holds.
  TImageEntries entries = CheckUdfStructure(image, report, std::nullopt, false);
  if (!report.Passed())
    throw EVerifyError("'" + AImage + "' is no sound UDF image: " + report.Problems().front());
  return entries;
}

TTreeComparison CompareImageTree(const TImageEntries &AImage, const TSourceEntries &AFolder)
{
  return TTreeComparer(AImage, AFolder).Run();
}

std::optional<std::string> ImageTreeDifference(const TImageCheckRequest &ARequest)
{
  TImageEntries image;
  TSourceEntries folder;
  try {
    image = ReadImageTree(ARequest.Image);
    // An image inside its folder is never part of itself.
    std::vector<std::string> excluded = ARequest.ExcludedPaths;
    excluded.push_back(ARequest.Image);
    folder = ScanSourceEntries(ARequest.Folder, excluded, ARequest.ExcludePatterns, ARequest.StandardFolders);
  } catch (const std::exception &AError) {
    return std::string(AError.what());
  }
  return CompareImageTree(image, folder).Difference;
}
