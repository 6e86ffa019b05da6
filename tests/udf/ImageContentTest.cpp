// SPDX-License-Identifier: GPL-3.0-or-later
// What the image object puts in an image besides the source tree: the label
// in both identifiers, folders the source lacks, and nothing the exclude
// patterns name; read back with libudfread, 7-Zip and udfinfo.

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "udf/FileSystemImage.h"
#include "udf/UdfError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// One identity for every image in these tests, so each build of the fixture gives the same image
// apart from what a test changes.
constexpr TImageIdentity FixedIdentity{1700000000, 0x0123456789ABCDEFull};

class ImageContentTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The fixture gives each test its case: a lowercase stream folder under BDMV, an AACS folder
    // and a .TXT file for the exclude patterns, a JAR subfolder, and a file named CERTIFICATE
    // where a folder is asked for. The 70000-byte stream spans many 2048-byte blocks.
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(100, 1));
    FDir.WriteFile("movie/BDMV/stream/00000.m2ts", PatternBytes(70000, 2));
    FDir.WriteFile("movie/AACS/Unit_Key_RO.inf", PatternBytes(50, 3));
    FDir.WriteFile("movie/notes.TXT", "left out");
    FDir.WriteFile("movie/BDMV/JAR/00000/a.jar", PatternBytes(10, 4));
    FDir.WriteFile("movie/CERTIFICATE", "a file where a folder belongs");
    // Folders added because the source lacks them take this time, as the expected tree in the
    // missing-folders test shows.
    FDir.SetMTime("movie", 1600000000);
  }

  // Every image here is a disk-type UDF 2.50 image; only the label differs between calls.
  std::shared_ptr<IFileSystemImage> NewImage(const std::string &ALabel) const
  {
    auto image = CreateUdfFileSystemImage(FixedIdentity);
    image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
    image->SetFileSystemsToCreate(FsiFileSystemUDF);
    image->SetUDFRevision(UdfRevision250);
    image->SetVolumeName(ALabel);
    return image;
  }

  // Renders the whole image into image.iso in the fixture's folder, beside the source tree under
  // movie.
  fs::path Write(IFileSystemImage &AImage) const
  {
    const fs::path path = FDir / "image.iso";
    WriteImageFile(*AImage.CreateResultImage()->ImageStream(), path, false);
    return path;
  }

  TTempDir FDir{"ostrail-image-content"};
};

TEST_F(ImageContentTest, ALongLabelIsWholeInTheLogicalVolumeAndCutCleanlyInThePrimaryVolume)
{
  // The short form keeps 15 characters of the Chinese label and 30 of the Latin one, é included.
  // It leaves a six-letter label as it is, and it never splits a character.
  const struct {
    std::string Label;
    std::string Short;
  } cases[] = {
      {"千与千寻的神隐少女与无脸男的故事完整版", "千与千寻的神隐少女与无脸男的故"},
      {"Amélie Poulain et le fabuleux destin", "Amélie Poulain et le fabuleux "},
      {"BDAREA", "BDAREA"},
  };
  for (const auto &c : cases) {
    auto image = NewImage(c.Label);
    image->Root()->AddTree((FDir / "movie").string(), false);
    const fs::path path = Write(*image);
    // libudfread reads only the primary volume, so it must find the short form there.
    EXPECT_EQ(TUdfReadImage(path).VolumeId(), c.Short) << "libudfread reads the primary volume identifier";
    const TUdfInfo info = RunUdfInfo(path);
    ASSERT_EQ(info.Process.ExitCode, 0) << info.Process.Describe({"udfinfo", path.string()});
    EXPECT_EQ(info.Process.Err, "");
    // udfinfo reports both identifiers: the logical volume id and the label carry the whole label,
    // and the volume and file set ids carry the short form.
    EXPECT_EQ(info.Field("lvid"), c.Label);
    EXPECT_EQ(info.Field("label"), c.Label);
    EXPECT_EQ(info.Field("vid"), c.Short);
    EXPECT_EQ(info.Field("fsid"), c.Short);
  }
}

TEST_F(ImageContentTest, MissingFoldersAreAddedEmptyWithTheFoldersTimesBesideWhatExists)
{
  auto image = NewImage("BDAREA");
  image->Root()->AddTree((FDir / "movie").string(), false);
  // /BDMV and /BDMV/STREAM already exist, since stream matches in any case. /CERTIFICATE is a
  // file, so neither it nor /CERTIFICATE/BACKUP is created. /BDMV/BACKUP is created as the parent
  // of /BDMV/BACKUP/JAR.
  image->Root()->AddMissingFolders({"/BDMV", "/BDMV/STREAM", "/BDMV/PLAYLIST", "/BDMV/BACKUP/JAR", "/CERTIFICATE",
                                    "/CERTIFICATE/BACKUP"});
  const fs::path path = Write(*image);

  TTree expected = ScanSourceTree(FDir / "movie", true);
  // BDMV/stream stands for BDMV/STREAM and the file CERTIFICATE keeps its
  // place; the rest is new, empty, with the movie folder's time.
  for (const char *added : {"BDMV/PLAYLIST", "BDMV/BACKUP", "BDMV/BACKUP/JAR"})
    expected[added] = TTreeEntry{true, 0, 1600000000};
  EXPECT_TRUE(SameTree(expected, TUdfReadImage(path).Tree(), "libudfread"));
  const TSevenZipListing listing = SevenZipList(path);
  EXPECT_TRUE(listing.Problems.empty());
  EXPECT_TRUE(SameTree(expected, listing.Tree, "7-Zip"));
  // Streaming the file compares its 70000 bytes, not just its listed size.
  EXPECT_TRUE(SevenZipStreamMatchesSource(path, "BDMV/stream/00000.m2ts", FDir / "movie/BDMV/stream/00000.m2ts"));
}

TEST_F(ImageContentTest, ExcludePatternsLeaveEntriesOutAndListThemOnce)
{
  // The tree is scanned before the dangling link exists, so the expected tree never holds it.
  TTree expected = ScanSourceTree(FDir / "movie", false);
  // Left out unexamined, so it fails nothing.
  FDir.MakeSymlink("movie/AACS/dangling", "nowhere");
  auto image = NewImage("BDAREA");
  image->SetExcludePatterns({"aacs", "*.txt", "BDMV/JAR/*"});
  image->Root()->AddTree((FDir / "movie").string(), false);
  const fs::path path = Write(*image);

  for (const char *gone : {"AACS", "AACS/Unit_Key_RO.inf", "notes.TXT", "BDMV/JAR/00000",
                           "BDMV/JAR/00000/a.jar"})
    expected.erase(gone);
  EXPECT_TRUE(SameTree(expected, TUdfReadImage(path).Tree(), "libudfread")) << "BDMV/JAR stays, empty";
  // Only the topmost excluded path of each branch is listed: AACS without its file, and 00000
  // without a.jar. The order is not fixed, so both lists are sorted before comparing.
  const std::vector<std::string> leftOut = image->LeftOutPaths();
  std::vector<std::string> expectedLeftOut{(FDir / "movie/AACS").string(), (FDir / "movie/notes.TXT").string(),
                                           (FDir / "movie/BDMV/JAR/00000").string()};
  std::vector<std::string> sorted = leftOut;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expectedLeftOut.begin(), expectedLeftOut.end());
  EXPECT_EQ(sorted, expectedLeftOut);
  // A pattern of a lone slash is refused with EUdfError.
  EXPECT_THROW(image->SetExcludePatterns({"/"}), EUdfError);
}

} // namespace
