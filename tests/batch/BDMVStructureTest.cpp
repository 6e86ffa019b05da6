#include "batch/BDMVStructure.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class BDMVStructureTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }

  TTempDir FDir{"ostrail-bdmv"};
};

TEST_F(BDMVStructureTest, CompletesTheSetAndLeavesWhatExistsUntouched)
{
  FDir.WriteFile("film/BDMV/STREAM/00000.m2ts", "stream");
  FDir.WriteFile("film/BDMV/PLAYLIST/00000.mpls", "playlist");
  ASSERT_FALSE(IsBDMVStructureComplete(Path("film")));

  ForceBDMVStructure(Path("film/")); // a trailing separator changes nothing

  for (const char *entry : BDMVSubFolders)
    EXPECT_TRUE(fs::is_directory(FDir / ("film" + std::string(entry)))) << entry;
  EXPECT_TRUE(IsBDMVStructureComplete(Path("film")));
  EXPECT_TRUE(IsBDMVStructureComplete(Path("film/")));
  std::ifstream stream(FDir / "film/BDMV/STREAM/00000.m2ts");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "stream");
  EXPECT_TRUE(fs::is_empty(FDir / "film/BDMV/AUXDATA"));
}

TEST_F(BDMVStructureTest, AFileInTheWayLeavesThatFolderMissingButTheRestIsCreated)
{
  FDir.WriteFile("film/BDMV/BACKUP", "a file where a folder belongs");

  ForceBDMVStructure(Path("film"));

  EXPECT_TRUE(fs::is_regular_file(FDir / "film/BDMV/BACKUP"));
  EXPECT_FALSE(IsBDMVStructureComplete(Path("film")));
  EXPECT_TRUE(fs::is_directory(FDir / "film/BDMV/STREAM"));
  EXPECT_TRUE(fs::is_directory(FDir / "film/CERTIFICATE/BACKUP"));
}

TEST_F(BDMVStructureTest, AMissingMovieFolderIsNotCreated)
{
  ForceBDMVStructure(Path("gone"));

  EXPECT_FALSE(fs::exists(FDir / "gone"));
}

TEST_F(BDMVStructureTest, LinkedFoldersCount)
{
  FDir.MakeDir("film");
  ForceBDMVStructure(Path("film"));
  fs::rename(FDir / "film/BDMV/STREAM", FDir / "streams");
  FDir.MakeSymlink("film/BDMV/STREAM", (FDir / "streams").string());

  EXPECT_TRUE(IsBDMVStructureComplete(Path("film")));
}

} // namespace
