// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/BDMVStructure.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory. Path turns a path under it into the QString form the
// code under test takes.
class BDMVStructureTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }

  TTempDir FDir{"ostrail-bdmv"};
};

// Starting from only STREAM and PLAYLIST, the test checks three things: every missing folder is
// made, existing file contents stay the same, and new folders are left empty.
TEST_F(BDMVStructureTest, CompletesTheSetAndLeavesWhatExistsUntouched)
{
  FDir.WriteFile("film/BDMV/STREAM/00000.m2ts", "stream");
  FDir.WriteFile("film/BDMV/PLAYLIST/00000.mpls", "playlist");
  ASSERT_FALSE(IsBDMVStructureComplete(Path("film")));

  ForceBDMVStructure(Path("film/")); // a trailing separator changes nothing

  // Each BDMVSubFolders entry begins with a separator, hence "film" + entry.
  for (const char *entry : BDMVSubFolders)
    EXPECT_TRUE(fs::is_directory(FDir / ("film" + std::string(entry)))) << entry;
  EXPECT_TRUE(IsBDMVStructureComplete(Path("film")));
  EXPECT_TRUE(IsBDMVStructureComplete(Path("film/")));
  std::ifstream stream(FDir / "film/BDMV/STREAM/00000.m2ts");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "stream");
  EXPECT_TRUE(fs::is_empty(FDir / "film/BDMV/AUXDATA"));
}

TEST_F(BDMVStructureTest, FoldersInAnyLetterCaseArePresentAtEveryLevel)
{
  // Existing folders in other letter cases: bdmv, Stream, backup, ClipInf and Certificate.
  FDir.WriteFile("film/bdmv/Stream/00000.m2ts", "stream");
  FDir.MakeDir("film/bdmv/backup/ClipInf");
  FDir.MakeDir("film/Certificate");

  ForceBDMVStructure(Path("film"));

  // No second, upper-case tree beside the existing one: each missing folder
  // is made inside the folders that are there, in their spelling.
  EXPECT_TRUE(IsBDMVStructureComplete(Path("film")));
  // directory_iterator gives no set order, so names are sorted before comparing.
  const auto names = [this](const std::string &AFolder) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(FDir / AFolder))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  // Only missing folders appear, in upper case. Those already there keep their spelling;
  // bdmv/backup counts as BACKUP and Certificate as CERTIFICATE.
  EXPECT_EQ(names("film"), (std::vector<std::string>{"Certificate", "bdmv"}));
  EXPECT_EQ(names("film/bdmv"), (std::vector<std::string>{"AUXDATA", "BDJO", "CLIPINF", "JAR", "META", "PLAYLIST",
                                                          "Stream", "backup"}));
  EXPECT_EQ(names("film/bdmv/backup"), (std::vector<std::string>{"BDJO", "ClipInf", "JAR", "PLAYLIST"}));
  EXPECT_EQ(names("film/Certificate"), (std::vector<std::string>{"BACKUP"}));
}

TEST_F(BDMVStructureTest, AFileInTheWayLeavesThatFolderMissingButTheRestIsCreated)
{
  // Names are matched letter case aside, so the file "jar" blocks JAR just as the file "BACKUP"
  // blocks BACKUP.
  FDir.WriteFile("film/BDMV/BACKUP", "a file where a folder belongs");
  FDir.WriteFile("film/BDMV/jar", "a file in another letter case");

  ForceBDMVStructure(Path("film"));

  EXPECT_TRUE(fs::is_regular_file(FDir / "film/BDMV/BACKUP"));
  EXPECT_FALSE(fs::exists(FDir / "film/BDMV/JAR"));
  EXPECT_FALSE(IsBDMVStructureComplete(Path("film")));
  // A blocked folder does not stop the rest: STREAM and CERTIFICATE/BACKUP are still made.
  EXPECT_TRUE(fs::is_directory(FDir / "film/BDMV/STREAM"));
  EXPECT_TRUE(fs::is_directory(FDir / "film/CERTIFICATE/BACKUP"));
}

TEST_F(BDMVStructureTest, AMissingMovieFolderIsNotCreated)
{
  // Completion only fills in a movie folder that exists; it never creates the root.
  ForceBDMVStructure(Path("gone"));

  EXPECT_FALSE(fs::exists(FDir / "gone"));
}

// STREAM is moved out and replaced by a symlink to it. A link to a directory counts as that folder
// being present.
TEST_F(BDMVStructureTest, LinkedFoldersCount)
{
  FDir.MakeDir("film");
  ForceBDMVStructure(Path("film"));
  fs::rename(FDir / "film/BDMV/STREAM", FDir / "streams");
  FDir.MakeSymlink("film/BDMV/STREAM", (FDir / "streams").string());

  EXPECT_TRUE(IsBDMVStructureComplete(Path("film")));
}

} // namespace
