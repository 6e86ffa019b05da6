// SPDX-License-Identifier: GPL-3.0-or-later
// 3D movie folders through ostrail-cli as a user runs it: a .ssif that is
// exactly its clip's two streams interleaved is stored once with them, and
// every reader still reads every file byte for byte; any other .ssif is
// stored in full, with a note saying why.

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/ThreeDMovie.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::uint64_t FolderBytes(const fs::path &AFolder)
{
  std::uint64_t total = 0;
  for (const auto &entry : fs::recursive_directory_iterator(AFolder))
    if (entry.is_regular_file())
      total += entry.file_size();
  return total;
}

class ThreeDImageTest : public ::testing::Test {
protected:
  TProcessResult Cli(const std::vector<std::string> &AArguments) const
  {
    std::vector<std::string> argv{OSTRAIL_CLI};
    argv.insert(argv.end(), AArguments.begin(), AArguments.end());
    return RunProcess(argv, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"});
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-3d"};
};

// Thousands of extents per stream: each .m2ts file entry continues its
// allocation descriptors in allocation extent descriptors.
TEST_F(ThreeDImageTest, AnExactSsifIsStoredOnceAndReadsBackEverywhere)
{
  TThreeDMovie movie;
  movie.Extents = 2500;
  movie.MaxUnitsPerExtent = 3;
  WriteThreeDMovie(FDir / "movie", movie);
  const std::vector<std::string> arguments{"image", Path("movie"), Path("movie.iso")};
  const TProcessResult result = Cli(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
  EXPECT_NE(result.Err.find("ostrail-cli: 00001.ssif stored once with 00001.m2ts and 00002.m2ts: "),
            std::string::npos)
      << result.Err;

  const std::uint64_t ssif = fs::file_size(FDir / "movie/BDMV/STREAM/SSIF/00001.ssif");
  const std::uint64_t withoutSsif = FolderBytes(FDir / "movie") - ssif;
  EXPECT_LE(fs::file_size(FDir / "movie.iso"), withoutSsif + withoutSsif / 100);

  EXPECT_TRUE(UdfReadMatchesSource(Path("movie.iso"), Path("movie")));
  EXPECT_TRUE(SevenZipExtractMatchesSource(Path("movie.iso"), Path("movie"), Path("7z")));
  for (const std::string file : {"BDMV/STREAM/SSIF/00001.ssif", "BDMV/STREAM/00001.m2ts", "BDMV/STREAM/00002.m2ts"})
    EXPECT_TRUE(SevenZipStreamMatchesSource(Path("movie.iso"), file, FDir / "movie" / file));
  const TUdfInfo info = RunUdfInfo(Path("movie.iso"));
  EXPECT_EQ(info.Process.ExitCode, 0) << info.Process.Err;
  EXPECT_EQ(info.Field("udfrev"), "2.50");
  EXPECT_EQ(info.Field("integrity"), "closed");

  const std::vector<std::string> verify{"verify", Path("movie.iso"), Path("movie")};
  const TProcessResult checked = Cli(verify);
  EXPECT_EQ(checked.ExitCode, 0) << checked.Describe(verify);
  EXPECT_NE(checked.Out.find("'BDMV/STREAM/SSIF/00001.ssif' is stored once, shared with 00001.m2ts and 00002.m2ts"),
            std::string::npos)
      << checked.Out;
}

TEST_F(ThreeDImageTest, AnySsifThatIsNotExactlyTheInterleavingIsStoredInFull)
{
  const struct {
    TSsifVariant Variant;
    std::vector<std::string> Options;
    const char *Note;
  } cases[] = {
      {TSsifVariant::OneByteDifferent, {}, "its bytes differ from 00001.m2ts and 00002.m2ts interleaved, at byte "},
      {TSsifVariant::NoExtentTable, {}, "00001.clpi has no extent start points"},
      {TSsifVariant::TableOffByOneUnit, {}, "its bytes differ from 00001.m2ts and 00002.m2ts interleaved, at byte "},
      {TSsifVariant::Exact, {"--exclude", "BDMV/STREAM/00002.m2ts"}, "00002.m2ts is left out of the image"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Note);
    const std::string folder = "movie" + std::to_string(n);
    const std::string image = folder + ".iso";
    ++n;
    TThreeDMovie movie;
    movie.Variant = c.Variant;
    movie.Extents = 30;
    WriteThreeDMovie(FDir / folder, movie);
    std::vector<std::string> arguments{"image"};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    arguments.push_back(Path(folder));
    arguments.push_back(Path(image));
    const TProcessResult result = Cli(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_NE(result.Err.find(std::string("ostrail-cli: note: 00001.ssif stored in full: ") + c.Note),
              std::string::npos)
        << result.Err;
    EXPECT_EQ(result.Err.find("stored once"), std::string::npos) << result.Err;
    if (c.Options.empty()) {
      EXPECT_GE(fs::file_size(Path(image)), FolderBytes(FDir / folder));
      EXPECT_TRUE(UdfReadMatchesSource(Path(image), Path(folder)));
    }
  }
}

} // namespace
