// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/FileSystemImage.h"

#include "udf/ImageStream.h"
#include "udf/Layout.h"
#include "udf/OstaString.h"
#include "udf/Revision.h"
#include "udf/SourceTree.h"
#include "udf/UdfError.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace udf {

namespace {

std::string HexRevision(int ARevision)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(ARevision));
  return text;
}

std::string ImagePath(const TSourceTree &ATree, std::uint32_t AIndex)
{
  std::string path(ATree.Name(AIndex));
  for (std::uint32_t node = ATree.Node(AIndex).Parent; node != TSourceTree::RootIndex; node = ATree.Node(node).Parent)
    path = std::string(ATree.Name(node)) + "/" + path;
  return path;
}

std::vector<TImageFileSize> LargestFilesOf(const TSourceTree &ATree, std::size_t AMaxCount)
{
  std::set<std::uint32_t> sharedOnce;
  for (const TSharedInterleaving &shared : ATree.SharedInterleavings())
    sharedOnce.insert(shared.Interleaved);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> files;
  const std::uint32_t count = static_cast<std::uint32_t>(ATree.Nodes().size());
  for (std::uint32_t index = 0; index < count; ++index)
    if (!ATree.IsDirectory(index) && !sharedOnce.contains(index))
      files.emplace_back(ATree.Size(index), index);
  const std::size_t kept = std::min(AMaxCount, files.size());
  std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(kept), files.end(),
                    [](const auto &ALeft, const auto &ARight) { return ALeft.first > ARight.first; });
  std::vector<TImageFileSize> largest;
  for (std::size_t i = 0; i < kept; ++i)
    largest.push_back({ImagePath(ATree, files[i].second), files[i].first});
  return largest;
}

} // namespace
} // namespace udf

TImageIdentity DefaultImageIdentity()
{
  // SOURCE_DATE_EPOCH: the usual switch for reproducible output.
  if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char *end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (end != epoch && *end == '\0')
      return {seconds, static_cast<std::uint64_t>(seconds)};
  }
  const auto now = std::chrono::system_clock::now();
  std::random_device random;
  const std::uint64_t serial = (std::uint64_t{random()} << 32) ^ random();
  return {std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), serial};
}

namespace udf {
namespace {

class TFileSystemImage;

// The root directory of an image object. It refers back to its image, which
// owns the tree, so that a tree already frozen into a result is not changed.
class TDirectoryItem : public IFsiDirectoryItem {
public:
  explicit TDirectoryItem(std::weak_ptr<TFileSystemImage> AImage) : FImage(std::move(AImage)) {}
  void AddTree(const std::string &ASourceDirectory, bool AIncludeBaseDirectory,
               const std::vector<std::string> &AExcludedPaths) override;
  void AddMissingFolders(const std::vector<std::string> &ARelativePaths) override;

private:
  std::weak_ptr<TFileSystemImage> FImage;
};

class TResult : public IFileSystemImageResult {
public:
  explicit TResult(std::shared_ptr<TImageStream> AStream) : FStream(std::move(AStream)) {}
  std::shared_ptr<IImageStream> ImageStream() override { return FStream; }

private:
  std::shared_ptr<TImageStream> FStream;
};

class TFileSystemImage : public IFileSystemImage, public std::enable_shared_from_this<TFileSystemImage> {
public:
  explicit TFileSystemImage(TImageIdentity AIdentity) : FIdentity(AIdentity) {}

  void ChooseImageDefaultsForMediaType(TMediaType AMediaType) override
  {
    if (AMediaType != TMediaType::Disk)
      throw EUdfError("Media type " + std::to_string(static_cast<int>(AMediaType)) +
                      " is not supported; only disk images (12) are");
    // A disk-type medium has no capacity limit; UDF 1.02 as the base choice.
    FRevision = UdfRevision102;
  }

  void SetFileSystemsToCreate(unsigned AFileSystems) override
  {
    if (AFileSystems != FsiFileSystemUDF)
      throw EUdfError("Only UDF can be created (file systems " + std::to_string(AFileSystems) +
                      " asked for, UDF is " + std::to_string(FsiFileSystemUDF) + ")");
    FFileSystems = AFileSystems;
  }

  void SetVolumeName(const std::string &AVolumeName) override
  {
    const auto decoded = DecodeUtf8(AVolumeName);
    if (!decoded)
      throw EUdfError("Volume name is not valid UTF-8");
    if (decoded->empty())
      throw EUdfError("Volume name is empty");
    std::string cs0;
    try {
      cs0 = EncodeCs0(*decoded);
    } catch (const std::invalid_argument &e) {
      throw EUdfError(std::string("Volume name ") + e.what());
    }
    if (!FitsDString(128, cs0))
      throw EUdfError("Volume name '" + AVolumeName + "' is too long for UDF (at most 126 Latin-1 or 63 other characters)");
    FLabelCs0 = cs0;
  }

  std::vector<int> UDFRevisionsSupported() const override { return SupportedRevisions(); }

  void SetUDFRevision(int ARevision) override
  {
    try {
      RevisionTraits(ARevision);
    } catch (const std::invalid_argument &) {
      throw EUdfError("UDF revision " + HexRevision(ARevision) + " is not supported");
    }
    FRevision = ARevision;
  }

  int UDFRevision() const override { return FRevision; }

  std::shared_ptr<IFsiDirectoryItem> Root() override { return std::make_shared<TDirectoryItem>(weak_from_this()); }

  // A result keeps reading the tree it was made from; adding more after that
  // works on a copy.
  TSourceTree &MutableTree()
  {
    if (FFrozen) {
      FTree = std::make_shared<TSourceTree>(*FTree);
      FFrozen = false;
    }
    return *FTree;
  }

  void SetLeftOutFileNames(std::function<bool(const std::string &AName)> AIsLeftOut) override
  {
    MutableTree().SetLeftOutFileNames(std::move(AIsLeftOut));
  }

  std::shared_ptr<IFileSystemImageResult> CreateResultImage() override
  {
    if (FFileSystems != FsiFileSystemUDF)
      throw EUdfError("No file system chosen: UDF must be set before the image is created");
    if (FLabelCs0.empty())
      SetVolumeName("UDF Volume");
    TLayout layout =
        PlanLayout(*FTree, RevisionTraits(FRevision), FLabelCs0, FIdentity.RecordingTime, FIdentity.VolumeSetSerial);
    std::copy(FImplementationUse.begin(), FImplementationUse.end(), layout.Facts.ImplementationUse.begin());
    FFrozen = true;
    auto stream = std::make_shared<TImageStream>(FTree, std::move(layout));
    return std::make_shared<TResult>(std::move(stream));
  }

  std::vector<std::string> SkippedPaths() const override { return FTree->SkippedPaths(); }

  void SetExcludePatterns(const std::vector<std::string> &APatterns) override
  {
    try {
      MutableTree().SetLeftOutPatterns(TPathPatterns(APatterns));
    } catch (const std::invalid_argument &e) {
      throw EUdfError(std::string("Cannot leave out: ") + e.what());
    }
  }

  std::vector<std::string> LeftOutPaths() const override { return FTree->LeftOutPaths(); }

  void ShareInterleaved(const TInterleaving &AInterleaving) override
  {
    TSharedInterleaving shared = ResolveInterleaving(*FTree, AInterleaving);
    MutableTree().AddSharedInterleaving(std::move(shared));
  }

  void SetImplementationUse(const std::vector<std::uint8_t> &ABytes) override
  {
    if (ABytes.size() > ImplementationUseSize)
      throw EUdfError("The volume's implementation use holds " + std::to_string(ImplementationUseSize) +
                      " bytes, not " + std::to_string(ABytes.size()));
    FImplementationUse = ABytes;
  }

  std::vector<TImageFileSize> LargestFiles(std::size_t AMaxCount) const override
  {
    return LargestFilesOf(*FTree, AMaxCount);
  }

private:
  TImageIdentity FIdentity;
  std::vector<std::uint8_t> FImplementationUse;
  std::shared_ptr<TSourceTree> FTree = std::make_shared<TSourceTree>();
  unsigned FFileSystems = FsiFileSystemUDF;
  int FRevision = UdfRevision102;
  std::string FLabelCs0;
  bool FFrozen = false;
};

void TDirectoryItem::AddTree(const std::string &ASourceDirectory, bool AIncludeBaseDirectory,
                             const std::vector<std::string> &AExcludedPaths)
{
  const auto image = FImage.lock();
  if (!image)
    throw EUdfError("The image object of this directory no longer exists");
  std::set<TFileIdentity> excluded;
  for (const std::string &path : AExcludedPaths) {
    struct stat info;
    if (!path.empty() && stat(path.c_str(), &info) == 0)
      excluded.insert({info.st_dev, info.st_ino});
  }
  image->MutableTree().AddTree(ASourceDirectory, AIncludeBaseDirectory, TSourceTree::RootIndex, excluded);
}

void TDirectoryItem::AddMissingFolders(const std::vector<std::string> &ARelativePaths)
{
  const auto image = FImage.lock();
  if (!image)
    throw EUdfError("The image object of this directory no longer exists");
  image->MutableTree().AddMissingFolders(ARelativePaths);
}

} // namespace
} // namespace udf

std::shared_ptr<IFileSystemImage> CreateUdfFileSystemImage(std::optional<TImageIdentity> AIdentity)
{
  return std::make_shared<udf::TFileSystemImage>(AIdentity ? *AIdentity : DefaultImageIdentity());
}
