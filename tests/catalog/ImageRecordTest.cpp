// SPDX-License-Identifier: GPL-3.0-or-later
// The record an image carries of its movie and options: written where
// every reader passes over it, read back from a few kilobytes, alike for
// every spelling of the same folders, and never a crash or a hang on an
// image that is damaged or made to hurt.

#include "catalog/ImageRecord.h"
#include "catalog/ImageRecognition.h"
#include "image/IsoBuilder.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

class ImageRecordTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("lib/Film/BDMV/STREAM/00000.m2ts", PatternBytes(300000, 3));
    FDir.WriteFile("lib/Film/BDMV/index.bdmv", "INDX0200");
  }
  // An image of lib/Film as the batch and `image` make it.
  fs::path Build(const std::string &AImage, const std::string &ALabel = "BDAREA") const
  {
    TIsoBuilder builder;
    builder.SetUDFRevision(TUDFRevision::udfRev250);
    UseCatalog(builder);
    builder.Build((FDir / "lib/Film").string(), (FDir / AImage).string(), ALabel);
    return FDir / AImage;
  }
  TImageRecordRequest Request(const std::string &AImageFolder, const std::string &ALabel = "BDAREA") const
  {
    return {(FDir / "lib/Film").string(), (FDir / AImageFolder).string(), ALabel, 0x250, {}, {}, true};
  }

  TTempDir FDir{"ostrail-image-record"};
};

TEST_F(ImageRecordTest, AnImageCarriesItsRecordAndEveryReaderStillReadsIt)
{
  const fs::path image = Build("out/Film.iso");
  const auto record = ReadImageRecord(image.string());
  ASSERT_TRUE(record) << "no record read back";
  EXPECT_EQ(*record, ImageRecordFor(Request("out")));
  EXPECT_TRUE(UdfReadMatchesSource(image, FDir / "lib/Film"));
  EXPECT_TRUE(SevenZipListMatchesSource(image, FDir / "lib/Film"));
  EXPECT_TRUE(SevenZipExtractMatchesSource(image, FDir / "lib/Film", FDir / "extracted"));
  const TUdfInfo info = RunUdfInfo(image);
  EXPECT_EQ(info.Process.ExitCode, 0) << info.Process.Err;
  EXPECT_EQ(info.Field("label"), "BDAREA");
  // Nothing but the record says where the image came from.
  const std::string bytes = ReadWholeFile(image);
  EXPECT_EQ(bytes.find((FDir / "lib").string()), std::string::npos);
  EXPECT_EQ(bytes.find("lib/Film"), std::string::npos);
}

TEST_F(ImageRecordTest, TheMovieKeyIsTheSameThroughEveryPathAndDiffersForEveryOtherFolder)
{
  FDir.WriteFile("lib/Other/BDMV/index.bdmv", "INDX0200");
  FDir.MakeDir("out");
  // A second mount point of the same tree, as another worker sees the NAS.
  fs::create_directory_symlink(FDir.Path(), FDir / "mnt");
  const TRecordDigest key = MovieKeyOf((FDir / "lib/Film").string(), (FDir / "out").string());
  EXPECT_EQ(MovieKeyOf((FDir / "mnt/lib/Film").string(), (FDir / "mnt/out").string()), key);
  EXPECT_EQ(MovieKeyOf((FDir / "lib/./Other/../Film/").string(), (FDir / "out/").string()), key);
  EXPECT_NE(MovieKeyOf((FDir / "lib/Other").string(), (FDir / "out").string()), key);
  // The output folder counts: an image moved elsewhere is another place's.
  EXPECT_NE(MovieKeyOf((FDir / "lib/Film").string(), (FDir / "lib").string()), key);
  // A folder not made yet gives the key it will have.
  EXPECT_EQ(MovieKeyOf((FDir / "lib/Film").string(), (FDir / "out/new").string()),
            MovieKeyOf((FDir / "mnt/lib/Film").string(), (FDir / "out/new").string()));
}

TEST_F(ImageRecordTest, EveryOptionThatChangesTheBytesChangesTheOptionsDigest)
{
  const TRecordDigest plain = OptionsDigestOf(Request("out"));
  std::vector<TImageRecordRequest> others(6, Request("out"));
  others[0].Revision = 0x201;
  others[1].VolumeName = "Film";
  others[2].ExcludePatterns = {"AACS"};
  others[3].StandardFolders = {"BDMV/AUXDATA"};
  others[4].ShareInterleaved = false;
  others[5].Folder = (FDir / "lib/Other").string(); // not an option: the same digest
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NE(OptionsDigestOf(others[i]), plain) << i;
  EXPECT_EQ(OptionsDigestOf(others[5]), plain);
  // The order patterns are given in changes no byte.
  TImageRecordRequest two = Request("out");
  two.ExcludePatterns = {"a", "b"};
  TImageRecordRequest reversed = Request("out");
  reversed.ExcludePatterns = {"b", "a"};
  EXPECT_EQ(OptionsDigestOf(two), OptionsDigestOf(reversed));
}

TEST_F(ImageRecordTest, UpToDateComparesTheMovieTheOptionsAndTheTree)
{
  const fs::path image = Build("out/Film.iso");
  TImageCheckRequest request{image.string(), image.string(), (FDir / "lib/Film").string(), {}, {}, {}, "BDAREA",
                             ComposeImageRecord(Request("out"))};
  EXPECT_EQ(ImageUpToDateDifference(request), std::nullopt);
  EXPECT_EQ(ImageOwner(request).Kind, TImageOwnerKind::ThisMovie);

  TImageCheckRequest labelled = request;
  labelled.Record = ComposeImageRecord(Request("out", "Film"));
  ASSERT_TRUE(ImageUpToDateDifference(labelled));
  EXPECT_NE(ImageUpToDateDifference(labelled)->find("other options"), std::string::npos);
  EXPECT_EQ(ImageOwner(labelled).Kind, TImageOwnerKind::ThisMovie);

  FDir.WriteFile("lib/Other/BDMV/STREAM/00000.m2ts", PatternBytes(300000, 3));
  FDir.WriteFile("lib/Other/BDMV/index.bdmv", "INDX0200");
  TImageCheckRequest other = request;
  other.Folder = (FDir / "lib/Other").string();
  TImageRecordRequest otherRecord = Request("out");
  otherRecord.Folder = other.Folder;
  other.Record = ComposeImageRecord(otherRecord);
  EXPECT_EQ(ImageOwner(other).Kind, TImageOwnerKind::AnotherMovie);
  EXPECT_TRUE(ImageUpToDateDifference(other));

  // Times lost (a copy without them): the image is the movie's, not up to date.
  FDir.SetMTime("lib/Film/BDMV/index.bdmv", 1000000000);
  EXPECT_EQ(ImageOwner(request).Kind, TImageOwnerKind::ThisMovie);
  ASSERT_TRUE(ImageUpToDateDifference(request));
  EXPECT_NE(ImageUpToDateDifference(request)->find("index.bdmv"), std::string::npos);
}

// A batch never puts a movie's image over another movie's; `image`, given
// the path, replaces what stands there.
TEST_F(ImageRecordTest, ABatchNeverReplacesAnotherMoviesImageAndImageReplacesWhatItIsGiven)
{
  const std::string before = ReadWholeFile(Build("out/Film.iso"));
  FDir.WriteFile("lib/Other/BDMV/STREAM/00000.m2ts", PatternBytes(100000, 5));
  TIsoBuilder batch;
  UseCatalog(batch);
  batch.SetReplaceOnlyOwnImages(true);
  try {
    batch.Build((FDir / "lib/Other").string(), (FDir / "out/Film.iso").string(), "BDAREA");
    ADD_FAILURE() << "another movie's image was replaced";
  } catch (const EIsoBuilder &AError) {
    EXPECT_NE(std::string(AError.what()).find("its record names another movie"), std::string::npos) << AError.what();
  }
  EXPECT_EQ(ReadWholeFile(FDir / "out/Film.iso"), before);
  TIsoBuilder image;
  UseCatalog(image);
  image.Build((FDir / "lib/Other").string(), (FDir / "out/Film.iso").string(), "BDAREA");
  EXPECT_TRUE(UdfReadMatchesSource(FDir / "out/Film.iso", FDir / "lib/Other"));
}

// What an image without a record is (an earlier version's): its tree decides.
TEST_F(ImageRecordTest, AnImageWithoutARecordIsItsMoviesByItsTreeAlone)
{
  TIsoBuilder builder;
  builder.Build((FDir / "lib/Film").string(), (FDir / "out/Film.iso").string(), "BDAREA");
  EXPECT_EQ(ReadImageRecord((FDir / "out/Film.iso").string()), std::nullopt);
  TImageCheckRequest request{(FDir / "out/Film.iso").string(), (FDir / "out/Film.iso").string(),
                             (FDir / "lib/Film").string(), {}, {}, {}, "BDAREA", ComposeImageRecord(Request("out"))};
  EXPECT_EQ(ImageOwner(request).Kind, TImageOwnerKind::ThisMovie);
  EXPECT_EQ(ImageUpToDateDifference(request), std::nullopt);
  FDir.WriteFile("lib/Film/BDMV/index.bdmv", "INDX0300, another index");
  EXPECT_EQ(ImageOwner(request).Kind, TImageOwnerKind::Unproven);
}

TEST_F(ImageRecordTest, DamagedAndHostileImagesGiveNoRecordAndNeverHang)
{
  const std::string good = ReadWholeFile(Build("out/Film.iso"));
  const fs::path damaged = FDir / "damaged.iso";
  const auto write = [&damaged](const std::string &ABytes) {
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << ABytes;
  };
  const std::size_t anchor = 256 * 2048;
  std::vector<std::string> cases;
  cases.push_back(good.substr(0, anchor + 100)); // cut in the anchor
  cases.push_back(good.substr(0, 40 * 2048));    // no anchor at all
  std::string lying = good;                      // the anchor names a sequence past the end
  lying[anchor + 20] = '\xff';
  lying[anchor + 23] = '\x7f';
  cases.push_back(lying);
  std::string huge = good; // a sequence of 2^32 - 1 bytes
  for (int i = 16; i < 20; ++i)
    huge[anchor + static_cast<std::size_t>(i)] = '\xff';
  cases.push_back(huge);
  for (const std::string &bytes : cases) {
    write(bytes);
    EXPECT_EQ(ReadImageRecord(damaged.string()), std::nullopt);
  }
  // Flips anywhere in the volume structures: a record or none, never more.
  std::mt19937 random(31);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int flip = 0; flip < 4; ++flip)
      bytes[32 * 2048 + random() % (anchor + 2048 - 32 * 2048)] ^= static_cast<char>(1 + random() % 255);
    write(bytes);
    const auto record = ReadImageRecord(damaged.string());
    if (record) {
      EXPECT_EQ(*record, ImageRecordFor(Request("out")));
    }
  }
  // Not an image, not a file.
  EXPECT_EQ(ReadImageRecord((FDir / "lib/Film/BDMV/index.bdmv").string()), std::nullopt);
  EXPECT_EQ(ReadImageRecord((FDir / "lib").string()), std::nullopt);
  FDir.MakeFifo("fifo.iso");
  EXPECT_EQ(ReadImageRecord((FDir / "fifo.iso").string()), std::nullopt);
}

} // namespace
