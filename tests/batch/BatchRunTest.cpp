// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchFixture.h"

#include "batch/BDMVStructure.h"
#include "batch/BatchError.h"
#include "batch/NativePath.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

const QString EndMessage = QStringLiteral("message 提示: Ostrail执行结束");

std::string FileText(const fs::path &APath)
{
  std::ifstream stream(APath);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

class BatchRunTest : public TBatchFixture {
protected:
  std::vector<std::string> BuiltFolders() const
  {
    std::vector<std::string> folders;
    for (const TBuildCall &call : FBuilder->FCalls)
      folders.push_back(fs::path(call.Folder).filename().string());
    return folders;
  }
  // Stops the run in the AChunk-th progress call of the AImage-th image.
  void StopAt(std::size_t AImage, int AChunk)
  {
    FFrontEnd.FOnProcessEvents = [this, AImage, AChunk, pumpsBefore = 0, image = std::size_t(0)]() mutable {
      if (FBuilder->FCalls.size() != image) {
        image = FBuilder->FCalls.size();
        pumpsBefore = FFrontEnd.FPumps - 1;
      }
      if (image == AImage && FFrontEnd.FPumps - pumpsBefore == AChunk)
        FBatch.acStopExecute();
    };
  }
};

TEST_F(BatchRunTest, BuildsEveryMovieIntoItsImageAndEndsWithTheMessage)
{
  ListMovies({"a", "b", "c", "Mr. Bean"});
  FBuilder->FDoneAtMsPerCall = {0, 1, 1000, 1001};

  FBatch.acStartExecute();

  ASSERT_EQ(FBuilder->FCalls.size(), 4u);
  const char *images[] = {"a.iso", "b.iso", "c.iso", "Mr.Bean.iso"};
  const char *elapsed[] = {"0", "1", "1", "2"};
  for (int i = 0; i < 4; ++i) {
    const TBuildCall &call = FBuilder->FCalls[i];
    EXPECT_EQ(call.Folder, ToNativePath(FBatch.BDMVFolders().At(i)));
    EXPECT_EQ(call.IsoFile, (FDir / "out" / images[i]).string());
    EXPECT_EQ(call.VolumeName, "BDAREA");
    EXPECT_EQ(Cell(ColDone, i + 1), DoneText);
    EXPECT_EQ(Cell(ColElapsed, i + 1), QString::fromLatin1(elapsed[i])) << images[i];
  }
  EXPECT_EQ(FBuilder->FRevision, TUDFRevision::udfRev250);
  EXPECT_EQ(FFrontEnd.FLog,
            (QStringList{"cursor on", "busy on", "busy off", "cursor off", EndMessage}));
  EXPECT_EQ(FBuilder.use_count(), 1) << "the run must release its builder";
  EXPECT_EQ(FGrid.CurrentRow(), 4);
}

TEST_F(BatchRunTest, RowsMarkedDoneAreSkippedAndOnlyExactlyThatMarkCounts)
{
  ListMovies({"a", "b", "c"});
  FGrid.SetCells(ColDone, 1, QStringLiteral(" 100% "));
  FGrid.SetCells(ColDone, 2, QStringLiteral("100.0%"));

  FBatch.acStartExecute();
  EXPECT_EQ(BuiltFolders(), (std::vector<std::string>{"b", "c"}));

  FBatch.acStartExecute();
  EXPECT_EQ(FBuilder->FCalls.size(), 2u) << "a second run finds every row done";
  EXPECT_EQ(FBuildersMade, 2);
  EXPECT_EQ(FBuilder.use_count(), 1);
  EXPECT_EQ(FFrontEnd.FLog.count(EndMessage), 2);
}

struct TStopCase {
  int Chunk;             // progress call of the first image in which Stop is given
  bool Fails;            // the image fails with the builder's abort error
  const char *DoneCell;  // what the first row shows afterwards
};

class BatchStopTest : public BatchRunTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(BatchStopTest, StopTakesEffectAtTheNextChunkOrAfterTheImage)
{
  const TStopCase &item = GetParam();
  UseBuilder(300, {{100, 0}, {200, 0}, {300, 0}});
  ListMovies({"a", "b", "c"});
  StopAt(1, item.Chunk);

  if (item.Fails)
    EXPECT_THROW(FBatch.acStartExecute(), EIsoBuilder);
  else
    EXPECT_NO_THROW(FBatch.acStartExecute());

  EXPECT_EQ(Cell(ColDone, 1), QString::fromUtf8(item.DoneCell));
  EXPECT_EQ(FBuilder->FCalls.size(), 1u) << "later rows are not visited";
  EXPECT_EQ(Cell(ColDone, 2), QString());
  EXPECT_EQ(FFrontEnd.FLog.contains(EndMessage), !item.Fails);
  EXPECT_FALSE(FFrontEnd.FBusy);
  EXPECT_FALSE(FFrontEnd.FWaitCursor);
  EXPECT_EQ(FBuilder.use_count(), 1);

  // Start again: the rows not marked done are built, the done one is not.
  FFrontEnd.FOnProcessEvents = nullptr;
  FBatch.acStartExecute();
  EXPECT_EQ(BuiltFolders(), item.Fails ? (std::vector<std::string>{"a", "a", "b", "c"})
                                       : (std::vector<std::string>{"a", "b", "c"}));
}

INSTANTIATE_TEST_SUITE_P(Chunks, BatchStopTest,
                         ::testing::Values(TStopCase{1, true, "66,7%"}, TStopCase{2, true, "100,0%"},
                                           TStopCase{3, false, "100%"}));

TEST_F(BatchRunTest, AMovieDeletedAfterListingFailsItsRowAndIsNotRecreated)
{
  ListMovies({"a", "b", "c"});
  FFrontEnd.FForceBDMVFolder = true;
  fs::remove_all(FDir / "movies/b");

  try {
    FBatch.acStartExecute();
    FAIL() << "the run went on past a missing movie";
  } catch (const EIsoBuilder &AError) {
    EXPECT_NE(std::string(AError.what()).find((FDir / "movies/b").string()), std::string::npos) << AError.what();
  }

  EXPECT_FALSE(fs::exists(FDir / "movies/b"));
  EXPECT_EQ(Cell(ColDone, 1), DoneText);
  EXPECT_EQ(Cell(ColDone, 2), FailedText()) << "the failed row says so";
  EXPECT_EQ(Cell(ColDone, 3), QString());
  EXPECT_EQ(BuiltFolders(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FFrontEnd.FLog, (QStringList{"cursor on", "busy on", "busy off", "cursor off"}));
  EXPECT_EQ(FBatch.CurRow(), 2);
  EXPECT_NE(FBatch.FailureOf(1).indexOf(Path("movies/b")), -1) << FBatch.FailureOf(1).toStdString();
}

TEST_F(BatchRunTest, KeepingGoingAFailedMovieIsReportedAndTheRunGoesOn)
{
  ListMovies({"a", "b", "c"});
  fs::remove_all(FDir / "movies/b");
  FBatch.SetKeepGoing(true);

  EXPECT_NO_THROW(FBatch.acStartExecute());

  EXPECT_EQ(BuiltFolders(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Cell(ColDone, 1), DoneText);
  EXPECT_EQ(Cell(ColDone, 2), FailedText());
  EXPECT_EQ(Cell(ColDone, 3), DoneText);
  EXPECT_TRUE(FBatch.FailureOf(0).isEmpty());
  const QString failure = FBatch.FailureOf(1);
  EXPECT_NE(failure.indexOf(Path("movies/b")), -1) << failure.toStdString();
  // One message at the end, listing what failed and why.
  EXPECT_EQ(FFrontEnd.FLog, (QStringList{"cursor on", "busy on", "failure 2: " + failure, "busy off", "cursor off",
                                         EndMessage + QStringLiteral("\n以下电影未能完成：\n") + Path("movies/b") +
                                             QStringLiteral(": ") + failure}));

  // The failed movie is back: a second run builds it alone.
  MakeMovie("movies/b");
  FBatch.acStartExecute();
  EXPECT_EQ(BuiltFolders(), (std::vector<std::string>{"a", "b", "c", "b"}));
  EXPECT_TRUE(FBatch.FailureOf(1).isEmpty());
}

TEST_F(BatchRunTest, AMovieAnotherWorkerHoldsIsSkippedAndTheRunGoesOnWithoutKeepGoing)
{
  ListMovies({"a", "b", "c"});
  FBuilder->FBeforeBuild = [](const std::string &AIsoFile, const std::function<void(const std::string &)> &ANote) {
    if (AIsoFile.ends_with("/b.iso"))
      throw EIsoBuilderSkipped("being built by elsewhere pid 9");
    if (AIsoFile.ends_with("/c.iso"))
      ANote("'c.iso' is older than its movie folder: building it again");
  };

  EXPECT_NO_THROW(FBatch.acStartExecute());

  EXPECT_EQ(Cell(ColDone, 1), DoneText);
  EXPECT_EQ(Cell(ColDone, 2), QString()) << "a skipped movie is not done here";
  EXPECT_EQ(Cell(ColDone, 3), DoneText);
  EXPECT_EQ(FBatch.SkipReasonOf(1), "being built by elsewhere pid 9");
  EXPECT_TRUE(FBatch.FailureOf(1).isEmpty());
  EXPECT_EQ(FFrontEnd.FEnds, (QStringList{"1 done", "2 skipped: being built by elsewhere pid 9", "3 done"}));
  // The note came from the build's thread and is shown as the movie's warning.
  EXPECT_TRUE(FFrontEnd.FLog.contains("warning 3: 'c.iso' is older than its movie folder: building it again"))
      << FFrontEnd.FLog.join(u'|').toStdString();
  EXPECT_EQ(FBatch.WarningsOf(2), QStringList{"'c.iso' is older than its movie folder: building it again"});
}

TEST_F(BatchRunTest, KeepingGoingAStopStillEndsTheRun)
{
  UseBuilder(300, {{100, 0}, {200, 0}, {300, 0}});
  ListMovies({"a", "b"});
  FBatch.SetKeepGoing(true);
  StopAt(1, 1);

  EXPECT_THROW(FBatch.acStartExecute(), EIsoBuilder);

  EXPECT_EQ(BuiltFolders(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(FFrontEnd.FLog.contains(EndMessage));
}

std::vector<std::string> Sorted(std::vector<std::string> AItems)
{
  std::sort(AItems.begin(), AItems.end());
  return AItems;
}

TEST_F(BatchRunTest, EveryBuildLeavesOutTheOutputFolderAndThePartOfItTheRunCreated)
{
  ListMovies({"a", "b"});
  FFrontEnd.FISOPath = Path("movies/a/new/iso");

  FBatch.acStartExecute();

  ASSERT_EQ(FBuilder->FCalls.size(), 2u);
  for (const TBuildCall &call : FBuilder->FCalls)
    EXPECT_EQ(call.ExcludedPaths,
              (std::vector<std::string>{(FDir / "movies/a/new/iso").string(), (FDir / "movies/a/new").string()}))
        << call.Folder;
}

TEST_F(BatchRunTest, EveryBuildLeavesOutTheDiscImagesThatBearTheNameOfAnImageOfTheBatch)
{
  ListMovies({"a", "b", "c d"});
  std::string image(40000, 'i');
  image.replace(16 * 2048, 6, std::string("\x01" "CD001", 6));
  FDir.WriteFile("out/a.iso", image);
  FDir.WriteFile("out/c.d.iso", image); // the name space-to-dot would give
  FDir.WriteFile("out/other.iso", image); // no movie of the batch has this name
  FDir.WriteFile("out/b.iso", "not a disc image: a file of someone's, left in the image");

  FBatch.acStartExecute();

  ASSERT_FALSE(FBuilder->FCalls.empty());
  EXPECT_EQ(Sorted(FBuilder->FCalls[0].ExcludedPaths),
            (std::vector<std::string>{(FDir / "out").string(), (FDir / "out/a.iso").string(),
                                      (FDir / "out/c.d.iso").string()}));
}

// Every image is named when the run starts, so a job's image stays the one
// the job list showed.
TEST_F(BatchRunTest, TheImageNamesAreSetWhenTheRunStartsAndNoLaterChangeMovesThem)
{
  ListMovies({"a b", "c d"});
  FFrontEnd.FForceBDMVFolder = true;
  FFrontEnd.FOnProcessEvents = [this] { FFrontEnd.FSpaceToDot = true; };

  FBatch.acStartExecute();

  ASSERT_EQ(FBuilder->FCalls.size(), 2u);
  EXPECT_EQ(fs::path(FBuilder->FCalls[0].IsoFile).filename(), "a b.iso");
  EXPECT_EQ(fs::path(FBuilder->FCalls[1].IsoFile).filename(), "c d.iso");
  EXPECT_TRUE(IsBDMVStructureComplete(Path("movies/a b")));
}

TEST_F(BatchRunTest, WithoutCompletionTheMovieFolderIsLeftAsItIs)
{
  ListMovies({"a"});

  FBatch.acStartExecute();

  EXPECT_FALSE(fs::exists(FDir / "movies/a/CERTIFICATE"));
}

TEST_F(BatchRunTest, AMovieWhoseImageNameIsTakenGetsANumberedImageEvenAfterARestart)
{
  MakeMovie("movies/x/Film");
  MakeMovie("movies/y/Film");
  MakeMovie("movies/z/film");
  FBatch.DropFolders({Path("movies")});
  // Makes the output folder behave as a case-blind one would for "film.iso".
  FDir.MakeDir("out");
  FDir.MakeSymlink("out/film.iso", "Film.iso");
  FDir.MakeSymlink("out/film (2).iso", "Film (2).iso");
  fs::rename(FDir / "movies/y", FDir / "movies/y-away");

  EXPECT_THROW(FBatch.acStartExecute(), EIsoBuilder);
  fs::rename(FDir / "movies/y-away", FDir / "movies/y");
  FBatch.acStartExecute();

  ASSERT_EQ(FBuilder->FCalls.size(), 4u);
  EXPECT_EQ(FBuilder->FCalls[2].IsoFile, (FDir / "out/Film (2).iso").string());
  EXPECT_EQ(FBuilder->FCalls[3].IsoFile, (FDir / "out/film (3).iso").string());
  EXPECT_EQ(FileText(FDir / "out/Film.iso"), "image of " + (FDir / "movies/x/Film").string());
  EXPECT_EQ(FBatch.ImagePath(1), Path("out/Film (2).iso"));
}

TEST_F(BatchRunTest, ARebuiltRowKeepsWritingItsOwnImage)
{
  MakeMovie("movies/x/Film");
  MakeMovie("movies/y/Film");
  FBatch.DropFolders({Path("movies")});
  FBatch.acStartExecute();
  FGrid.SetCells(ColDone, 2, QString());

  FBatch.acStartExecute();

  ASSERT_EQ(FBuilder->FCalls.size(), 3u);
  EXPECT_EQ(FBuilder->FCalls[2].IsoFile, (FDir / "out/Film (2).iso").string());
}

TEST_F(BatchRunTest, AnOutputFolderOfBlanksIsRefusedBeforeAnythingHappens)
{
  ListMovies({"a"});
  FFrontEnd.FISOPath = QStringLiteral(" \t ");

  EXPECT_THROW(FBatch.acStartExecute(), EBatchError);

  EXPECT_EQ(FBuildersMade, 0);
  EXPECT_TRUE(FFrontEnd.FLog.isEmpty());
}

TEST_F(BatchRunTest, NoBuilderEndsTheRunWithAnErrorAndCleansUp)
{
  ListMovies({"a"});
  FBuilder = nullptr;

  EXPECT_THROW(FBatch.acStartExecute(), EBatchError);

  EXPECT_EQ(FFrontEnd.FLog, (QStringList{"cursor on", "busy on", "busy off", "cursor off"}));
  EXPECT_FALSE(FBatch.IsRunning());
}

TEST_F(BatchRunTest, FoldersDroppedDuringARunAreAddedWhenItEnds)
{
  ListMovies({"a", "b"});
  QStringList namesSeenDuringRun;
  FFrontEnd.FOnProcessEvents = [this, &namesSeenDuringRun] {
    if (FFrontEnd.FPumps == 1) {
      MakeMovie("later/0first");
      FBatch.DropFolders({Path("later")});
    }
    namesSeenDuringRun.append(Cell(ColName, FBatch.CurRow()));
  };

  FBatch.acStartExecute();

  EXPECT_EQ(namesSeenDuringRun, (QStringList{Path("movies/a"), Path("movies/b")}));
  EXPECT_EQ(BuiltFolders(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FBatch.BDMVFolders().Folders(),
            (QStringList{Path("later/0first"), Path("movies/a"), Path("movies/b")}));
  EXPECT_EQ(FGrid.RowCount(), 4);
  EXPECT_EQ(Cell(ColDone, 2), QString()) << "the list changed, so its rows were rewritten";
}

TEST_F(BatchRunTest, StartFromInsideARunDoesNotNestASecondRun)
{
  ListMovies({"a", "b"});
  FFrontEnd.FOnProcessEvents = [this] { FBatch.acStartExecute(); };

  FBatch.acStartExecute();

  EXPECT_EQ(FBuildersMade, 1);
  EXPECT_EQ(FBuilder->FCalls.size(), 2u);
}

} // namespace
