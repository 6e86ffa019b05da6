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

// The address space ostrail-cli image is given where a hostile file could
// make it reserve more: enough for its libraries, threads and buffers (it
// needs less than 256 MiB), a quarter of what a count of 2^32 - 1 takes.
constexpr std::uint64_t AddressSpaceBound = 4ULL << 30;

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

// About 110 MB of streams in a few dozen extents each, so that the image's
// fixed structures (the first anchor alone sits 512 KiB in) stay under 1 %.
TEST_F(ThreeDImageTest, AnExactSsifIsStoredOnceAndReadsBackEverywhere)
{
  TThreeDMovie movie;
  movie.Extents = 60;
  movie.MaxUnitsPerExtent = 300;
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

// Thousands of extents per stream, as real 3D clips have: each .m2ts file
// entry continues its allocation descriptors in allocation extent
// descriptors. 7-Zip does not follow those, so it reads only the .ssif
// here, which is one run of blocks.
TEST_F(ThreeDImageTest, StreamsOfThousandsOfExtentsReadBackByteForByte)
{
  TThreeDMovie movie;
  movie.Extents = 2500;
  movie.MaxUnitsPerExtent = 1;
  movie.Clips = {{1, 2}, {3, 4}};
  WriteThreeDMovie(FDir / "movie", movie);
  const std::vector<std::string> arguments{"batch", "-o", Path("out"), Path("movie")};
  const TProcessResult result = Cli(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
  for (const char *line : {"00001.ssif stored once with 00001.m2ts and 00002.m2ts: ",
                           "00003.ssif stored once with 00003.m2ts and 00004.m2ts: "})
    EXPECT_NE(result.Err.find(line), std::string::npos) << result.Err;

  EXPECT_TRUE(UdfReadMatchesSource(Path("out/movie.iso"), Path("movie")));
  EXPECT_TRUE(SevenZipStreamMatchesSource(Path("out/movie.iso"), "BDMV/STREAM/SSIF/00003.ssif",
                                          FDir / "movie/BDMV/STREAM/SSIF/00003.ssif"));
  EXPECT_EQ(RunUdfInfo(Path("out/movie.iso")).Process.ExitCode, 0);
  const std::vector<std::string> verify{"verify", Path("out/movie.iso"), Path("movie")};
  const TProcessResult checked = Cli(verify);
  EXPECT_EQ(checked.ExitCode, 0) << checked.Describe(verify);
  EXPECT_NE(checked.Out.find("'BDMV/STREAM/SSIF/00003.ssif' is stored once"), std::string::npos) << checked.Out;
}

TEST_F(ThreeDImageTest, NoShareSsifKeepsTheOldLayout)
{
  WriteThreeDMovie(FDir / "movie");
  for (const char *command : {"image", "batch"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments{command, "--no-share-ssif", Path("movie")};
    if (std::string(command) == "image")
      arguments.push_back(Path("out/movie.iso"));
    else
      arguments.insert(arguments.begin() + 1, {"-o", Path("out")});
    const TProcessResult result = Cli(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_EQ(result.Err.find("ssif"), std::string::npos) << result.Err;
    EXPECT_GE(fs::file_size(Path("out/movie.iso")), FolderBytes(FDir / "movie"));
    EXPECT_TRUE(UdfReadMatchesSource(Path("out/movie.iso"), Path("movie")));
    const TProcessResult checked = Cli({"verify", Path("out/movie.iso"), Path("movie")});
    EXPECT_EQ(checked.ExitCode, 0) << checked.Out;
    EXPECT_EQ(checked.Out.find("stored once"), std::string::npos) << checked.Out;
    fs::remove(Path("out/movie.iso"));
  }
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

// A four-byte edit to a .clpi, its extent start point count set to
// 2^32 - 1: the image is made within a bound of address space far below
// the 16 GiB such a table would take, and the .ssif stored in full.
TEST_F(ThreeDImageTest, AClipWhoseCountOverrunsItsBlockCostsNoMoreThanItsSize)
{
  TThreeDMovie movie;
  movie.Extents = 30;
  movie.BaseCountClaimed = UINT32_MAX;
  WriteThreeDMovie(FDir / "movie", movie);
  const std::vector<std::string> arguments{"prlimit",    "--as=" + std::to_string(AddressSpaceBound), "--",
                                           OSTRAIL_CLI, "image", Path("movie"), Path("movie.iso")};
  const TProcessResult result =
      RunProcess(arguments, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8",
                             // glibc's per-thread heaps reserve 64 MiB each: not what is measured here.
                             "MALLOC_ARENA_MAX=2"});
  ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
  EXPECT_NE(result.Err.find("ostrail-cli: note: 00001.ssif stored in full: extent table does not fit its block"),
            std::string::npos)
      << result.Err;
  EXPECT_TRUE(UdfReadMatchesSource(Path("movie.iso"), Path("movie")));
}

} // namespace
