// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchFixture.h"

using namespace JobRow;

namespace {

using BatchListTest = TBatchFixture;

TEST_F(BatchListTest, RefreshWritesOneRowPerEntryWithItsAlignments)
{
  ListMovies({"b", "a"});

  ASSERT_EQ(FGrid.RowCount(), 3);
  EXPECT_EQ(Cell(ColName, 1), Path("movies/a"));
  EXPECT_EQ(Cell(ColName, 2), Path("movies/b"));
  for (int row : {1, 2}) {
    EXPECT_EQ(FGrid.CellAlignment(ColDone, row), TCellAlignment::Center);
    EXPECT_EQ(FGrid.CellAlignment(ColName, row), TCellAlignment::Left);
    for (int col : {ColSize, ColSpeed, ColElapsed})
      EXPECT_EQ(FGrid.CellAlignment(col, row), TCellAlignment::Right);
  }
}

TEST_F(BatchListTest, RemoveTakesOutEveryRowOfAMultiBlockSelectionAndKeepsTheOrder)
{
  ListMovies({"m0", "m1", "m2", "m3", "m4"});
  FGrid.SelectRows(2, 2);
  FGrid.AddSelectedRows(4, 4);

  FBatch.acRemoveBDMVFoldersExecute();

  EXPECT_EQ(FBatch.BDMVFolders().Folders(),
            (QStringList{Path("movies/m0"), Path("movies/m2"), Path("movies/m4")}));
  ASSERT_EQ(FGrid.RowCount(), 4);
  EXPECT_EQ(Cell(ColName, 3), Path("movies/m4"));
}

TEST_F(BatchListTest, ClearLeavesTheHeaderRowAlone)
{
  ListMovies({"a"});
  FBatch.acClearBDMVFoldersExecute();
  FBatch.acClearBDMVFoldersExecute();

  EXPECT_EQ(FBatch.BDMVFolders().Count(), 0);
  EXPECT_EQ(FGrid.RowCount(), 1);
}

TEST_F(BatchListTest, ADropSearchesEveryFolderIgnoresFilesAndRefreshesOnce)
{
  MakeMovie("Upper/film");
  MakeMovie("lower/film");
  FDir.WriteFile("file.txt", "dropped file");
  const int repaints = FGrid.RepaintCount();

  FBatch.DropFolders({Path("Upper"), Path("file.txt"), Path("lower"), Path("vanished")});

  EXPECT_EQ(FBatch.BDMVFolders().Folders(), (QStringList{Path("lower/film"), Path("Upper/film")}));
  EXPECT_EQ(FGrid.RepaintCount(), repaints + 1);
}

TEST_F(BatchListTest, AddingAFolderWithoutMoviesStillClearsEveryDoneMark)
{
  ListMovies({"a"});
  FBatch.acStartExecute();
  ASSERT_EQ(Cell(ColDone, 1), DoneText);
  FDir.MakeDir("empty");

  FBatch.AddBDMVFolders(QStringLiteral("  ") + Path("empty") + QStringLiteral("\n"));

  EXPECT_EQ(FBatch.BDMVFolders().Count(), 1);
  EXPECT_EQ(Cell(ColDone, 1), QString());
  EXPECT_EQ(Cell(ColElapsed, 1), QString());
}

} // namespace
