// SPDX-License-Identifier: GPL-3.0-or-later
// A stop (SIGINT) delivered at a chosen moment of a run, by strace's syscall
// injection: during the set-up, during the scan of the movie, and inside the
// first chunk of an image smaller than two chunks. Every one of them must
// stop the run: the program ends by SIGINT after saying so, and no new image.

#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// What an earlier image looks like: an ISO 9660 volume descriptor at sector 16.
std::string EarlierImageBytes()
{
  std::string bytes(40000, 'e');
  bytes.replace(16 * 2048, 6, std::string("\x01" "CD001", 6));
  return bytes;
}

struct TMoment {
  const char *Name;
  const char *Syscalls; // the signal comes on entry of the first call of one of them
};

// mkdir or mkdirat: the image's output folder is made (set-up, before the
// scan; 64-bit ARM has mkdirat alone, and "?" lets strace pass over a name
// its architecture lacks); faccessat2: the scan checks that the first file
// can be read (nothing else in the program asks with AT_EACCESS);
// copy_file_range: the first body goes into the image (chunk 1).
const TMoment Moments[] = {
    {"SetUp", "?mkdir,mkdirat"},
    {"Scan", "faccessat2"},
    {"FirstChunk", "copy_file_range"},
};

bool IsSetUp(const TMoment &AMoment) { return std::string(AMoment.Name) == "SetUp"; }

class StopTimingTest : public ::testing::TestWithParam<TMoment> {
protected:
  void SetUp() override
  {
    if (RunProcess({"strace", "-qq", "-o", "/dev/null", "true"}).ExitCode != 0)
      GTEST_SKIP() << "strace cannot trace here";
    // strace sees the emulator's calls, not the program's, and qemu-user
    // makes every access check a faccessat2: the dynamic loader's comes
    // first, before the program can take a signal.
    if (std::string(OSTRAIL_EMULATOR) != "" && std::string(GetParam().Syscalls) == "faccessat2")
      GTEST_SKIP() << "under the emulator " << OSTRAIL_EMULATOR
                   << " the loader's access check is a faccessat2 as well: the scan cannot be told apart";
    // 20 MiB, sparse: smaller than two chunks, larger than a stop check's piece.
    FDir.WriteSparseFile("movies/film/BDMV/STREAM/00000.m2ts", 20 * 1048576, {{0, PatternBytes(8192, 1)}});
    FDir.WriteFile("movies/film/BDMV/index.bdmv", PatternBytes(300, 2));
  }

  // ACommand run under strace, SIGINT at the first call of the moment's syscall.
  TProcessResult RunStopped(const std::vector<std::string> &ACommand) const
  {
    const std::string syscalls = GetParam().Syscalls;
    std::vector<std::string> argv{"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscalls,
                                  "-e", "inject=" + syscalls + ":signal=INT:when=1", OSTRAIL_CLI};
    argv.insert(argv.end(), ACommand.begin(), ACommand.end());
    return RunProcess(argv, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"});
  }

  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-stop"};
};

TEST_P(StopTimingTest, TheImageCommandStopsAndKeepsTheEarlierImage)
{
  // The earlier image sits where the output folder must first be made.
  const std::string image = Path("out/new/film.iso");
  if (!IsSetUp(GetParam()))
    FDir.WriteFile("out/new/film.iso", EarlierImageBytes());
  const TProcessResult result = RunStopped({"image", Path("movies/film"), image});

  EXPECT_EQ(result.Signal, SIGINT) << result.Err;
  EXPECT_NE(result.Err.find("the run was stopped"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.find("User abort"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.find("100.0%"), std::string::npos) << "written to the end: " << result.Err;
  if (IsSetUp(GetParam())) {
    EXPECT_FALSE(fs::exists(image));
  } else {
    EXPECT_EQ(ReadWholeFile(image), EarlierImageBytes());
  }
  if (fs::exists(Path("out/new"))) {
    EXPECT_TRUE(HiddenNames(Path("out/new")).empty());
  }
}

TEST_P(StopTimingTest, TheBatchCommandStopsAndSaysSo)
{
  // Without completing BDMV the build's thread alone makes folders, and
  // strace counts the calls of each thread apart.
  const TProcessResult result = RunStopped({"batch", "--no-complete-bdmv", "-o", Path("out"), Path("movies")});

  EXPECT_EQ(result.Signal, SIGINT) << result.Out << result.Err;
  EXPECT_NE(result.Err.find("Stopping"), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("the run was stopped"), std::string::npos) << result.Err;
  EXPECT_NE(result.Out.find("stopped      " + Path("movies/film")), std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.find("done"), std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.find("User abort"), std::string::npos) << result.Out;
  EXPECT_FALSE(fs::exists(Path("out/film.iso")));
  if (fs::exists(Path("out"))) {
    EXPECT_TRUE(HiddenNames(Path("out")).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, StopTimingTest, ::testing::ValuesIn(Moments),
                         [](const ::testing::TestParamInfo<TMoment> &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
