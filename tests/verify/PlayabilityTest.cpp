// SPDX-License-Identifier: GPL-3.0-or-later
// libbluray's view of a movie: the image must open and list the titles the
// folder has, with the same main title length.

#include "SyntheticBluray.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "verify/ImageVerifier.h"
#include "verify/Playability.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Joined(const std::vector<std::string> &ALines)
{
  std::string text;
  for (const std::string &line : ALines)
    text += "\n  " + line;
  return text;
}

class PlayabilityTest : public ::testing::Test {
protected:
  void SetUp() override { WriteSyntheticBluray(FDir / "movie", {3600, 600, 95}); }

  fs::path BuildImage(const std::string &AName)
  {
    auto image = CreateUdfFileSystemImage(TImageIdentity{1700000000, 7});
    image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
    image->SetFileSystemsToCreate(FsiFileSystemUDF);
    image->SetUDFRevision(UdfRevision250);
    image->Root()->AddTree((FDir / "movie").string(), false);
    auto stream = image->CreateResultImage()->ImageStream();
    const fs::path path = FDir / AName;
    WriteImageFile(*stream, path, false);
    return path;
  }

  // Overwrites the first occurrence of AFrom (a signature in one file's
  // body) in the image with ATo, of the same length.
  static void Replace(const fs::path &AImage, const std::string &AFrom, const std::string &ATo)
  {
    std::fstream file(AImage, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    const auto at = bytes.find(AFrom);
    ASSERT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(ATo.data(), static_cast<std::streamsize>(ATo.size()));
  }

  static TVerifyReport Verify(const fs::path &AImage, const fs::path &AFolder)
  {
    TVerifyOptions options;
    options.MaxListed = 100; // the titles come last, after every file's difference
    return VerifyImage(AImage.string(), AFolder.string(), options);
  }

  TTempDir FDir{"ostrail-playability"};
};

TEST_F(PlayabilityTest, SyntheticBlurayOpensAsFolderAndAsImage)
{
  const auto folder = ReadDiscTitles((FDir / "movie").string());
  ASSERT_TRUE(folder) << "libbluray does not accept the synthetic Blu-ray";
  EXPECT_EQ(folder->Count, 3u);
  EXPECT_EQ(folder->MainTitleTicks, 3600u * 90000);

  const fs::path image = BuildImage("movie.iso");
  const TVerifyReport report = Verify(image, FDir / "movie");
  EXPECT_TRUE(report.Passed()) << Joined(report.Problems());
  EXPECT_NE(Joined(report.Notes()).find("Blu-ray: 3 title(s), main title 1:00:00, as in the folder"),
            std::string::npos)
      << Joined(report.Notes());
}

TEST_F(PlayabilityTest, ImageThatLosesATitleFails)
{
  const fs::path image = BuildImage("movie.iso");
  // A playlist no longer parses in the image (the first whose head this is).
  std::ifstream playlist(FDir / "movie/BDMV/PLAYLIST/00001.mpls", std::ios::binary);
  std::string head(64, '\0');
  playlist.read(head.data(), 64);
  std::string damaged = head;
  damaged[0] = 'X';
  Replace(image, head, damaged);
  const TVerifyReport report = Verify(image, FDir / "movie");
  const std::string problems = Joined(report.Problems());
  EXPECT_NE(problems.find("libbluray lists 2 title(s) in the image, 3 in the folder"), std::string::npos) << problems;
  EXPECT_NE(problems.find(".mpls': bytes differ from byte 0 on"), std::string::npos) << problems;
}

TEST_F(PlayabilityTest, ImageLibblurayCannotOpenFails)
{
  const fs::path image = BuildImage("movie.iso");
  // The BDMV folder's name, in the metadata file and its mirror alike.
  for (int copy = 0; copy < 2; ++copy)
    Replace(image, std::string("\x08" "BDMV", 5), std::string("\x08" "XDMV", 5));
  const TVerifyReport report = Verify(image, FDir / "movie");
  const std::string problems = Joined(report.Problems());
  EXPECT_NE(problems.find("libbluray opens the folder (3 title(s), main title 1:00:00) but not the image"),
            std::string::npos)
      << problems;
}

TEST_F(PlayabilityTest, FolderWithoutIndexIsCheckedForItsFilesOnly)
{
  fs::remove(FDir / "movie/BDMV/index.bdmv");
  const fs::path image = BuildImage("movie.iso");
  const TVerifyReport report = Verify(image, FDir / "movie");
  EXPECT_TRUE(report.Passed()) << Joined(report.Problems());
  EXPECT_NE(Joined(report.Notes()).find("holds no BDMV/index.bdmv: not a playable Blu-ray, its files were verified only"),
            std::string::npos)
      << Joined(report.Notes());
}

// A clip whose extent start point count (2^24) overruns its block: libbluray
// would make room for, and fill, 64 MiB of points while it opens the disc
// (16 GiB for a count of 2^32 - 1). The check runs in a child held to 1 GiB
// of address space, and grows by less than the table would take. (The
// files themselves, the table's block included, are compared as ever.)
TEST_F(PlayabilityTest, AClipWhoseExtentCountOverrunsItsBlockIsNotHandedToLibbluray)
{
  const fs::path clpi = FDir / "movie/BDMV/CLIPINF/00000.clpi";
  ASSERT_TRUE(fs::exists(clpi));
  {
    std::fstream file(clpi, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint32_t>(file.tellg());
    const auto be32 = [](std::uint32_t AValue) {
      return std::string{static_cast<char>(AValue >> 24), static_cast<char>(AValue >> 16),
                         static_cast<char>(AValue >> 8), static_cast<char>(AValue)};
    };
    // ExtensionData with one entry (2/4), its table holding one point and
    // counting 2^24.
    const std::string table = be32(8) + be32(1U << 24) + be32(0);
    const std::string body = be32(24) + std::string(3, '\0') + '\x01' + std::string("\x00\x02\x00\x04", 4) +
                             be32(24) + be32(static_cast<std::uint32_t>(table.size())) + table;
    file.seekp(0, std::ios::end);
    file << be32(static_cast<std::uint32_t>(body.size())) << body;
    file.seekp(24);
    file << be32(size);
  }
  const fs::path image = BuildImage("movie.iso");
  const pid_t child = fork();
  if (child == 0) {
    const rlimit bound{1ULL << 30, 1ULL << 30};
    setrlimit(RLIMIT_AS, &bound);
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    const long before = resident * (sysconf(_SC_PAGESIZE) / 1024);
    TVerifyReport report;
    CheckPlayability(image.string(), (FDir / "movie").string(), report);
    const bool noted = Joined(report.Notes()).find("00000.clpi': extent table does not fit its block") !=
                       std::string::npos;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const bool small = usage.ru_maxrss - before < 32 * 1024; // KiB
    _exit(!small ? 3 : !report.Passed() ? 1 : !noted ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the check died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check failed, 2: it did not say why libbluray was not asked, "
                                       "3: it took the memory of the count";
}

} // namespace
