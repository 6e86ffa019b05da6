// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli image as a user runs it: the built program in a child process.

#include "support/ErrorMessage.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ImageCommandTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 7));
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(120, 8));
    FDir.MakeDir("movie/CERTIFICATE/BACKUP");
  }
  TProcessResult Run(std::vector<std::string> AArguments) const
  {
    AArguments.insert(AArguments.begin(), {OSTRAIL_CLI, "image"});
    return RunProcess(AArguments);
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-image"};
};

TEST_F(ImageCommandTest, WritesTheImageWithTheChosenRevisionAndName)
{
  struct TCase {
    std::vector<std::string> Options;
    std::string Revision;
    std::string Label;
  };
  const TCase cases[] = {
      {{}, "2.50", "BDAREA"},
      {{"--udf-revision", "1.02", "--volume-name", "MY DISC"}, "1.02", "MY DISC"},
      {{"--udf-revision", "default"}, "1.02", "BDAREA"},
      {{"--udf-revision", "max"}, "2.50", "BDAREA"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> arguments = c.Options;
    arguments.push_back(Path("movie"));
    arguments.push_back(Path("out/nested/movie.iso"));
    const TProcessResult result = Run(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_NE(result.Err.find("100.0%"), std::string::npos) << "progress line: " << result.Err;
    EXPECT_TRUE(UdfReadMatchesSource(Path("out/nested/movie.iso"), Path("movie")));
    const TUdfInfo info = RunUdfInfo(Path("out/nested/movie.iso"));
    EXPECT_EQ(info.Field("udfrev"), c.Revision);
    EXPECT_EQ(info.Field("label"), c.Label);
  }
}

TEST_F(ImageCommandTest, ALongNameIsWholeInTheLogicalVolumeAndTheCutIsSaid)
{
  const std::string name = "千与千寻的神隐少女与无脸男的故事完整版";
  const std::vector<std::string> arguments{"--volume-name", name, Path("movie"), Path("long.iso")};
  const TProcessResult result = Run(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
  EXPECT_NE(result.Err.find("volume name '" + name + "' is longer than the primary volume identifier holds"),
            std::string::npos)
      << result.Err;
  EXPECT_NE(result.Err.find("it holds '千与千寻的神隐少女与无脸男的故'"), std::string::npos) << result.Err;
  EXPECT_EQ(RunUdfInfo(Path("long.iso")).Field("lvid"), name);
  EXPECT_EQ(TUdfReadImage(Path("long.iso")).VolumeId(), "千与千寻的神隐少女与无脸男的故");

  FDir.WriteFile("movie/BDMV/META/DL/bdmt_jpn.xml",
                 "<disclib xmlns:di=\"urn:BDA:bdmv;discinfo\"><di:title><di:name>映画</di:name></di:title></disclib>");
  FDir.WriteFile("movie/AACS/MKB_RO.inf", "keys");
  // The check after writing leaves out what the build left out.
  const std::vector<std::string> automatic{"--volume-name", "auto", "--exclude", "aacs", "--verify",
                                           Path("movie"), Path("auto.iso")};
  const TProcessResult labelled = Run(automatic);
  ASSERT_EQ(labelled.ExitCode, 0) << labelled.Describe(automatic);
  EXPECT_EQ(labelled.Err.find("longer than"), std::string::npos) << labelled.Err;
  EXPECT_EQ(labelled.Err.find("warning"), std::string::npos) << labelled.Err;
  EXPECT_NE(labelled.Err.find("left out of the image (--exclude): " + Path("movie/AACS")), std::string::npos)
      << labelled.Err;
  EXPECT_EQ(TUdfReadImage(Path("auto.iso")).VolumeId(), "映画");
}

TEST_F(ImageCommandTest, FailuresExitNonZeroWithTheReason)
{
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Message;
  };
  const std::string missing = Path("gone");
  FDir.WriteFile("emoji/BDMV/\xF0\x9F\x8E\xAC.txt", "a name beyond the Basic Multilingual Plane");
  const TCase cases[] = {
      {{missing, Path("out.iso")}, 1, "Local folder " + missing + " not exist"},
      {{"--udf-revision", "3.00", Path("movie"), Path("out.iso")}, 2, "unknown UDF revision '3.00'"},
      {{"--volume-name", "", Path("movie"), Path("out.iso")}, 2, "Volume name is empty"},
      {{"--volume-name", "\xF0\x9F\x8E\xAC", Path("movie"), Path("out.iso")}, 2, "Volume name contains U+1F3AC"},
      {{Path("emoji"), Path("out.iso")}, 1, Path("emoji/BDMV/\xF0\x9F\x8E\xAC.txt")},
      {{Path("emoji"), Path("out.iso")}, 1, "outside the Basic Multilingual Plane"},
      {{Path("movie")}, 2, "expected a FOLDER and an IMAGE"},
      {{Path("movie")}, 2, "\nTry 'ostrail-cli image --help' for more information.\n"},
      {{"--bogus", Path("movie"), Path("out.iso")}, 2, "unknown option '--bogus'"},
      {{Path("movie"), ""}, 1, "the image path is empty"},
      {{Path("movie"), Path("out/")}, 1, Quoted(Path("out/")) + ": the path names a folder"},
      {{"--exclude", "", Path("movie"), Path("out.iso")}, 2, "exclude pattern '' names no file or folder"},
      {{"--volume-name", std::string(127, 'x'), Path("movie"), Path("new/out.iso")}, 2, "is too long for UDF"},
  };
  for (const auto &c : cases) {
    const TProcessResult result = Run(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Describe(c.Arguments);
    EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Describe(c.Arguments);
  }
  EXPECT_FALSE(fs::exists(Path("out.iso"))) << "no image file for a build that failed before writing";
  EXPECT_FALSE(fs::exists(Path("new"))) << "nor an output folder";
  EXPECT_FALSE(fs::exists(Path("out"))) << "no folder made for an image path that names one";
}

TEST_F(ImageCommandTest, AnImagePathThatIsAFileBeingImagedIsRefusedAndTheFileStaysIntact)
{
  const std::string stream = Path("movie/BDMV/STREAM/00000.m2ts");
  const std::vector<std::string> arguments{Path("movie"), stream};
  const TProcessResult result = Run(arguments);

  EXPECT_EQ(result.ExitCode, 1) << result.Describe(arguments);
  EXPECT_NE(result.Err.find(std::string("'").append(stream).append("'")), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("not a disc image"), std::string::npos) << result.Err;
  EXPECT_TRUE(ReadWholeFile(FDir / "movie/BDMV/STREAM/00000.m2ts") == PatternBytes(300 * 1024, 7)) << "the stream changed";
  EXPECT_TRUE(HiddenNames(FDir / "movie/BDMV/STREAM").empty());
}

TEST_F(ImageCommandTest, AnImageInsideTheFolderIsNeverPartOfTheNextImage)
{
  // Run twice: the second run finds the first image inside the folder.
  for (int run = 1; run <= 2; ++run) {
    const std::vector<std::string> arguments{Path("movie"), Path("movie/self.iso")};
    const TProcessResult result = Run(arguments);
    ASSERT_EQ(result.ExitCode, 0) << "run " << run << ": " << result.Describe(arguments);
    TTree expected = ScanSourceTree(FDir / "movie", false);
    expected.erase("self.iso");
    EXPECT_TRUE(SameTree(expected, TUdfReadImage(FDir / "movie/self.iso").Tree(), "libudfread")) << "run " << run;
    EXPECT_TRUE(HiddenNames(FDir / "movie").empty());
  }
  fs::rename(FDir / "movie/self.iso", FDir / "self.iso");
  EXPECT_TRUE(UdfReadMatchesSource(FDir / "self.iso", FDir / "movie"));
}

// An image's bytes are a function of the movie's contents, names, sizes
// and modification times: what reading (access times), a chmod, a new hard
// link or a copy with `cp -a` (change times, modes) moves changes nothing.
struct TMetadataChange {
  const char *Name;
  std::function<void(const fs::path &AMovie)> Apply;
};

void PrintTo(const TMetadataChange &AChange, std::ostream *AOut)
{
  *AOut << AChange.Name;
}

void SetAccessTimes(const fs::path &AMovie, std::time_t ASeconds)
{
  const timespec times[2] = {{ASeconds, 0}, {0, UTIME_OMIT}};
  for (const auto &entry : fs::recursive_directory_iterator(AMovie))
    ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry.path();
  ASSERT_EQ(utimensat(AT_FDCWD, AMovie.c_str(), times, 0), 0);
}

void Chmod(const fs::path &APath, mode_t AMode)
{
  ASSERT_EQ(chmod(APath.c_str(), AMode), 0) << APath << ": " << std::strerror(errno);
}

const TMetadataChange MetadataChanges[] = {
    {"AccessTimesMoved", [](const fs::path &AMovie) { SetAccessTimes(AMovie, 1600000000); }},
    {"Chmod",
     [](const fs::path &AMovie) {
       Chmod(AMovie / "BDMV/STREAM/00000.m2ts", 0600);
       Chmod(AMovie / "BDMV/index.bdmv", 0755);
       Chmod(AMovie / "CERTIFICATE", 0700);
     }},
    {"NewHardLink",
     [](const fs::path &AMovie) {
       ASSERT_EQ(link((AMovie / "BDMV/STREAM/00000.m2ts").c_str(), (AMovie.parent_path() / "linked.m2ts").c_str()), 0);
     }},
    {"CopiedWithCpA",
     [](const fs::path &AMovie) {
       const fs::path original = AMovie.parent_path() / "original";
       fs::rename(AMovie, original);
       const TProcessResult copy = RunProcess({"cp", "-a", original.string(), AMovie.string()});
       ASSERT_EQ(copy.ExitCode, 0) << copy.Err;
     }},
};

class ImageMetadataTest : public ImageCommandTest, public ::testing::WithParamInterface<TMetadataChange> {};

TEST_P(ImageMetadataTest, LeavesTheImageAsItWas)
{
  SetAccessTimes(FDir / "movie", 1000000000);
  // The sources' change times are then surely later than at the first image.
  std::vector<std::string> images;
  for (const std::string round : {"before", "after"}) {
    if (round == "after") {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      GetParam().Apply(FDir / "movie");
    }
    const std::string image = Path("out/" + round + ".iso");
    const std::vector<std::string> arguments{OSTRAIL_CLI, "image", "-q", Path("movie"), image};
    const TProcessResult result = RunProcess(arguments, {"SOURCE_DATE_EPOCH=1700000000"});
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    images.push_back(ReadWholeFile(image));
  }
  ASSERT_FALSE(images[0].empty());
  const auto differ = std::mismatch(images[0].begin(), images[0].end(), images[1].begin(), images[1].end());
  EXPECT_TRUE(differ.first == images[0].end() && differ.second == images[1].end())
      << "the images differ from byte " << (differ.first - images[0].begin());
}

INSTANTIATE_TEST_SUITE_P(Changes, ImageMetadataTest, ::testing::ValuesIn(MetadataChanges),
                         [](const ::testing::TestParamInfo<TMetadataChange> &AInfo) { return AInfo.param.Name; });

TEST_F(ImageCommandTest, SpecialFilesLeftOutAreMentionedOnceEach)
{
  FDir.MakeFifo("movie/BDMV/pipe");
  const std::vector<std::string> arguments{Path("movie"), Path("out.iso")};
  const TProcessResult result = Run(arguments);

  ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
  const std::string note = "left out of the image (not a regular file or folder): " + Path("movie/BDMV/pipe") + "\n";
  const auto first = result.Err.find(note);
  EXPECT_NE(first, std::string::npos) << result.Err;
  EXPECT_EQ(result.Err.find(note, first + 1), std::string::npos) << "mentioned more than once: " << result.Err;
}

// In a shared folder (sticky, writable by everyone) a link another user put
// at the image path, or on the way to it, is not followed: what it leads to
// stays as it was. The user's own link there leads where it says.
TEST_F(ImageCommandTest, ALinkAnotherUserPlantedInASharedFolderIsRefusedAndTheUsersOwnIsFollowed)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can act as a second user";
  fs::permissions(FDir.Path(), fs::perms(0755));
  const fs::path shared = FDir.MakeDir("shared");
  fs::permissions(shared, fs::perms(01777));
  FDir.MakeDir("private/folder");
  fs::permissions(FDir / "private", fs::perms(0700));
  const fs::path important = FDir.WriteFile("private/important.iso", "precious");
  struct TCase {
    const char *Link;
    std::string Target;
    const char *Image;
  };
  const TCase cases[] = {
      {"shared/C.iso", important.string(), "shared/C.iso"},
      {"shared/sub", Path("private/folder"), "shared/sub/C.iso"},
  };
  for (const TCase &c : cases) {
    const std::string planted = MakeSymlinkAsNobody(Path(c.Link), c.Target);
    if (!planted.empty())
      GTEST_SKIP() << planted;
    const std::vector<std::string> arguments{Path("movie"), Path(c.Image)};
    const TProcessResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 1) << result.Describe(arguments);
    EXPECT_NE(result.Err.find("the link '" + Path(c.Link) + "' belongs to user 'nobody'"), std::string::npos)
        << result.Err;
    EXPECT_EQ(result.Err.find("100.0%"), std::string::npos) << "refused only after the copy: " << result.Err;
  }
  EXPECT_EQ(ReadWholeFile(important), "precious");
  EXPECT_FALSE(fs::exists(FDir / "private/folder/C.iso"));
  EXPECT_TRUE(HiddenNames(FDir / "private").empty());
  EXPECT_TRUE(HiddenNames(FDir / "private/folder").empty());

  const fs::path mine = FDir.WriteFile("private/mine.iso", "");
  FDir.MakeSymlink("shared/D.iso", mine.string());
  const std::vector<std::string> own{Path("movie"), Path("shared/D.iso")};
  const TProcessResult result = Run(own);
  ASSERT_EQ(result.ExitCode, 0) << result.Describe(own);
  EXPECT_TRUE(fs::is_symlink(shared / "D.iso"));
  EXPECT_TRUE(UdfReadMatchesSource(mine, Path("movie")));
}

} // namespace
