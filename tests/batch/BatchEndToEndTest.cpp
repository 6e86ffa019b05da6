// The batch through the real image builder and UDF writer, read back with libudfread.

#include "BatchTestDoubles.h"
#include "batch/Batch.h"
#include "batch/JobRow.h"
#include "batch/MemoryJobGrid.h"
#include "batch/NativePath.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

class BatchEndToEndTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }

  TTempDir FDir{"ostrail-batch-e2e"};
  TMemoryJobGrid FGrid;
  TTestFrontEnd FFrontEnd;
  TBatch FBatch{FGrid, FFrontEnd, CreateIsoBuilder};
};

TEST_F(BatchEndToEndTest, TwoNestedMoviesBecomeTwoCompleteImages)
{
  FDir.WriteFile("shelf/Film  One/BDMV/STREAM/00000.m2ts", PatternBytes(3 * 1024 * 1024 + 17, 1));
  FDir.WriteFile("shelf/Film  One/BDMV/index.bdmv", PatternBytes(120, 2));
  FDir.WriteFile("shelf/box/set/Film Two/BDMV/PLAYLIST/00001.mpls", PatternBytes(4000, 3));
  FDir.WriteFile("shelf/box/set/Film Two/CERTIFICATE/id.bdmv", PatternBytes(92, 4));
  FFrontEnd.FISOPath = Path("images") + QStringLiteral("  ");
  FFrontEnd.FForceBDMVFolder = true;
  FBatch.DropFolders({Path("shelf")});
  ASSERT_EQ(FBatch.BDMVFolders().Count(), 2);

  FBatch.acStartExecute();

  const std::pair<const char *, const char *> movies[] = {{"shelf/box/set/Film Two", "images/Film Two.iso"},
                                                          {"shelf/Film  One", "images/Film One.iso"}};
  for (int row = 1; row <= 2; ++row) {
    const auto &[folder, image] = movies[row - 1];
    EXPECT_EQ(FGrid.Cells(ColDone, row), DoneText) << folder;
    EXPECT_TRUE(fs::is_directory(FDir / folder / "BDMV/BACKUP/CLIPINF")) << "completed before imaging";
    EXPECT_TRUE(UdfReadMatchesSource(FDir / image, FDir / folder));
    EXPECT_EQ(TUdfReadImage(FDir / image).VolumeId(), "BDAREA");
  }
  EXPECT_TRUE(FFrontEnd.FLog.contains(QStringLiteral("message 提示: Ostrail执行结束")));
}

TEST_F(BatchEndToEndTest, AMovieDeletedAfterListingFailsWithTheBuilderError)
{
  FDir.WriteFile("shelf/a/BDMV/index.bdmv", "index");
  FDir.WriteFile("shelf/b/BDMV/index.bdmv", "index");
  FFrontEnd.FISOPath = Path("images");
  FFrontEnd.FForceBDMVFolder = true;
  FBatch.DropFolders({Path("shelf")});
  fs::remove_all(FDir / "shelf/b");

  try {
    FBatch.acStartExecute();
    FAIL() << "the run ignored a missing movie";
  } catch (const std::exception &AError) {
    EXPECT_NE(std::string(AError.what()).find((FDir / "shelf/b").string()), std::string::npos) << AError.what();
  }

  EXPECT_EQ(FGrid.Cells(ColDone, 1), DoneText);
  EXPECT_TRUE(fs::is_regular_file(FDir / "images/a.iso"));
  EXPECT_FALSE(fs::exists(FDir / "shelf/b"));
  EXPECT_FALSE(fs::exists(FDir / "images/b.iso"));
}

} // namespace
