// SPDX-License-Identifier: GPL-3.0-or-later
// The builds of a run go to a worker thread; everything else of the batch
// stays on the thread that started the run.

#include "BatchFixture.h"

#include "ScriptedImage.h"
#include "batch/NativePath.h"

#include <filesystem>
#include <thread>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

class BatchWorkerTest : public TBatchFixture {};

TEST_F(BatchWorkerTest, BuildsRunOnAWorkerAndReportOnTheThreadOfTheRun)
{
  UseBuilder(200, {{100, 0}, {200, 0}});
  ListMovies({"a", "b"});
  std::vector<std::thread::id> reportThreads;
  FFrontEnd.FOnProcessEvents = [&] { reportThreads.push_back(std::this_thread::get_id()); };

  FBatch.acStartExecute();

  ASSERT_EQ(FBuilder->FCalls.size(), 2u);
  for (const TBuildCall &call : FBuilder->FCalls)
    EXPECT_NE(call.Thread, std::this_thread::get_id()) << call.Folder;
  EXPECT_EQ(reportThreads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
  EXPECT_EQ(Cell(ColDone, 2), DoneText);
}

TEST_F(BatchWorkerTest, AnExceptionFromTheProgressHandlerFailsTheImage)
{
  ListMovies({"a", "b"});
  FFrontEnd.FOnProcessEvents = [] { throw std::runtime_error("the front-end failed"); };

  try {
    FBatch.acStartExecute();
    FAIL() << "the run went on";
  } catch (const std::runtime_error &AError) {
    EXPECT_STREQ(AError.what(), "the front-end failed");
  }
  EXPECT_EQ(FBuilder->FCalls.size(), 1u);
  EXPECT_EQ(Cell(ColDone, 1), FailedText()) << "no done mark: the row says it failed";
  EXPECT_FALSE(FBatch.IsRunning());
}

// Qt ends the process with exit() when it loses its X server; the build on
// the worker must not leave its unfinished file behind.
TEST(BatchExitTest, ExitDuringABuildStopsItAndRemovesItsTemporaryFile)
{
  TTempDir dir("ostrail-batch-exit");
  dir.WriteFile("movies/a/BDMV/STREAM/00000.m2ts", "stream");
  dir.MakeDir("out");
  auto script = std::make_shared<TImageScript>();
  script->StreamSize = 2 * TIsoBuilder::ChunkSize;

  EXPECT_EXIT(
      {
        TMemoryJobGrid grid;
        TTestFrontEnd frontEnd;
        frontEnd.FISOPath = FromNativePath((dir / "out").string());
        TBatch batch(grid, frontEnd, [script] {
          return std::make_shared<TIsoBuilder>([script] { return MakeScriptedImage(script); });
        });
        frontEnd.FOnProcessEvents = [] { std::exit(3); };
        batch.DropFolders({FromNativePath((dir / "movies").string())});
        batch.acStartExecute();
      },
      ::testing::ExitedWithCode(3), "");

  EXPECT_EQ(HiddenNames(dir / "out"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "out/a.iso"));
}

} // namespace
