// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "QStringPrinter.h"
#include "WindowStates.h"
#include "batch/JobRow.h"
#include "catalog/ClaimHolder.h"
#include "image/ImageClaimName.h"
#include "image/IsoBuilder.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderGrid.h"
#include "ui/TerminationSignals.h"
#include "verify/ImageCheck.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

const QString EndMessage = QStringLiteral("提示|Ostrail执行结束");

class WindowRunTest : public TFormFixture {
protected:
  void Prepare(std::initializer_list<std::string> ANames) { PrepareRun(ANames); }
  void Start() { QTest::mouseClick(Form().btnStart, Qt::LeftButton); }
};

TEST_F(WindowRunTest, CommandsDuringARunAndAfterAFailedOne)
{
  UseScriptedImage(4096); // the real builder, one chunk per image
  Prepare({"a", "b", "c"});
  fs::remove_all(FDir / "movies/b");
  QString during;
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { during = CommandStates(Form()); });
  };

  Start();

  EXPECT_EQ(during, RunningStates);
  EXPECT_EQ(Column(ColDone), (QStringList{"100%", FailedText(), ""})) << "the failed row says so; the rest waits";
  ASSERT_EQ(FModals.Seen().size(), 1u) << "the error box, and no end message";
  EXPECT_EQ(FModals.Seen()[0].Title, ApplicationTitle());
  EXPECT_EQ(FModals.Seen()[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(FModals.Seen()[0].Text, QStringLiteral("Local folder %1 not exist.").arg(Path("movies/b")));
  EXPECT_FALSE(Form().Started());
  SpinEventLoop();
  EXPECT_EQ(CommandStates(Form()), IdleStatesWithStart);
}

TEST_F(WindowRunTest, AWarnedMovieShowsAnIconAndTheWarningOnItsRowAndALineInTheEndMessage)
{
  UseScriptedImage(4096);
  Prepare({"a", "b"});
  FDir.WriteFile("movies/b/AACS/Unit_Key_RO.inf", "keys");

  Start();

  ASSERT_EQ(FModals.Boxes().size(), 1) << FModals.Boxes().join(u'\n').toStdString();
  const QStringList lines = FModals.Boxes()[0].split(u'\n');
  ASSERT_EQ(lines.size(), 2) << FModals.Boxes()[0].toStdString();
  EXPECT_EQ(lines[0], EndMessage);
  EXPECT_TRUE(lines[1].startsWith(Path("movies/b") + QStringLiteral(": folder 'AACS' is present"))) << lines[1].toStdString();
  TFolderGrid *grid = Form().ggBDMVFolders;
  EXPECT_EQ(grid->RowWarning(1), QString());
  EXPECT_TRUE(grid->RowWarning(2).startsWith(QStringLiteral("folder 'AACS' is present")));
  EXPECT_FALSE(grid->item(1, ColName - 1)->icon().isNull()) << "an icon marks the warned row";
  EXPECT_TRUE(grid->item(0, ColName - 1)->icon().isNull());

  // Another movie in that row takes the mark away.
  Form().Batch().acClearBDMVFoldersExecute();
  ListMovies({"c", "d"});
  EXPECT_EQ(grid->RowWarning(2), QString());
  EXPECT_TRUE(grid->item(1, ColName - 1)->icon().isNull());
}

TEST_F(WindowRunTest, WithVerifyAfterWriteTheRowShowsTheCheckAndIsDoneOnlyAfterIt)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  Prepare({"film"});
  Form().ckVerifyAfterWrite->setChecked(true);
  // The real check, watched: what the row shows after each of its steps.
  // The check runs on the build's thread; the window is looked at on its own.
  QStringList shown;
  bool optionEnabled = true;
  const auto onWindow = [&](const std::function<void()> &ACall) {
    QMetaObject::invokeMethod(&Form(), ACall, Qt::BlockingQueuedConnection);
  };
  Form().Batch().SetImageCheck([&](const TImageCheckRequest &ARequest, const TImageCheckProgress &AProgress) {
    onWindow([&] { optionEnabled = Form().ckVerifyAfterWrite->isEnabled(); });
    VerifyingImageCheck()(ARequest, [&](std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
      AProgress(ATotal, APosition, AStop);
      onWindow([&] { shown.append(Column(ColDone).value(0)); });
    });
  });
  // Every text the done cell takes during the run, writing and check alike,
  // and whether the column then needs more room than it has.
  QStringList doneTexts;
  QStringList cutTexts;
  auto *grid = static_cast<QAbstractItemView *>(Form().ggBDMVFolders);
  QObject::connect(grid->model(), &QAbstractItemModel::dataChanged, &Form(), [&](const QModelIndex &ATopLeft) {
    const QString text = Column(ColDone).value(0);
    if (ATopLeft.column() != ColDone - 1 || text.isEmpty() || (!doneTexts.isEmpty() && doneTexts.back() == text))
      return;
    doneTexts.append(text);
    if (grid->sizeHintForColumn(ColDone - 1) > Form().ggBDMVFolders->columnWidth(ColDone - 1))
      cutTexts.append(text);
  });

  Start();

  EXPECT_FALSE(optionEnabled) << "the option cannot change during a run";
  EXPECT_TRUE(shown.value(0).startsWith(QStringLiteral("校验"))) << shown.join(" | ").toStdString();
  EXPECT_EQ(shown.back(), QStringLiteral("校验99%")) << "the check's end is not yet its verdict";
  EXPECT_TRUE(cutTexts.isEmpty()) << "cut short at the default width: " << cutTexts.join(" | ").toStdString();
  ASSERT_FALSE(doneTexts.isEmpty());
  EXPECT_EQ(doneTexts.back(), DoneText);
  for (const QString &text : doneTexts.mid(0, doneTexts.size() - 1))
    EXPECT_FALSE(text.contains(QStringLiteral("100"))) << "100 before the check passed: " << doneTexts.join(" | ").toStdString();
  EXPECT_EQ(Column(ColDone), QStringList{DoneText}) << "done once the check has passed";
  EXPECT_EQ(FModals.Boxes(), QStringList{EndMessage});
  EXPECT_TRUE(fs::is_regular_file(FDir / "out/film.iso"));
}

TEST_F(WindowRunTest, AFailedCheckShowsTheErrorBoxAndKeepsTheRowUndone)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  Prepare({"film"});
  Form().ckVerifyAfterWrite->setChecked(true);
  // The folder changes between the write and the check.
  Form().Batch().SetImageCheck([&](const TImageCheckRequest &ARequest, const TImageCheckProgress &AProgress) {
    FDir.WriteFile("movies/film/late.txt", "late");
    VerifyingImageCheck()(ARequest, AProgress);
  });

  Start();

  ASSERT_EQ(FModals.Seen().size(), 1u);
  EXPECT_EQ(FModals.Seen()[0].Icon, QMessageBox::Critical);
  EXPECT_NE(FModals.Seen()[0].Text.indexOf(QStringLiteral("'late.txt' is missing from the image")), -1)
      << FModals.Seen()[0].Text.toStdString();
  EXPECT_NE(Column(ColDone).value(0), DoneText);
  EXPECT_FALSE(fs::exists(FDir / "out/film.iso")) << "an image that failed its check does not take its name";
  EXPECT_TRUE(fs::is_empty(FDir / "out")) << "nor is its temporary file left";
}

// A movie another live worker holds is come back to at the end of the run,
// and the run waits for that worker there: Stop ends the wait, as it ends a
// build, however long the other worker takes.
TEST_F(WindowRunTest, StopEndsTheWaitForAMovieAnotherWorkerHolds)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  Prepare({"film"});
  // The holder is this very process: alive for as long as the test runs.
  TClaimHolder holder = OwnClaimHolder();
  holder.Movie = ClaimMovieOf(Path("movies/film").toStdString());
  const fs::path claim = FDir / "out" / ClaimFileName("film.iso");
  FDir.WriteFile("out/" + claim.filename().string(), ClaimFileText(holder));
  bool released = false;
  QTimer::singleShot(1500, &Form(), [&] { QTest::mouseClick(Form().btnStop, Qt::LeftButton); });
  // Should Stop not reach the wait, the holder goes, so that the test ends.
  QTimer::singleShot(20000, &Form(), [&] {
    released = true;
    fs::remove(claim);
  });

  Start();

  EXPECT_FALSE(released) << "Stop did not end the wait for the other worker";
  EXPECT_EQ(FModals.Boxes(), QStringList{ApplicationTitle() + QStringLiteral("|User abort 2.")});
  EXPECT_FALSE(fs::exists(FDir / "out/film.iso"));
  EXPECT_NE(Column(ColDone).value(0), QStringLiteral("100%"));
}

TEST_F(WindowRunTest, StopReachesTheBuilderAtTheNextChunkAndStartRedoesThatRow)
{
  constexpr std::int64_t Chunk = TIsoBuilder::ChunkSize;
  UseScriptedImage(2 * Chunk + Chunk / 2);
  Prepare({"film"});
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { QTest::mouseClick(Form().btnStop, Qt::LeftButton); });
  };

  Start();

  EXPECT_EQ(FBuilder->FStopHandedAt, 2) << "handed over in the progress call after the one that pumped the click";
  EXPECT_EQ(FBuilder->FChunks, 2);
  EXPECT_FALSE(fs::exists(FDir / "out/film.iso")) << "a stopped image does not take its name";
  EXPECT_TRUE(fs::is_empty(FDir / "out")) << "nor is its unfinished file left behind";
  EXPECT_EQ(FModals.Boxes(), QStringList{ApplicationTitle() + QStringLiteral("|User abort 2.")});
  EXPECT_EQ(Column(ColDone), QStringList{"80.0%"}) << "the row keeps its last figures";
  EXPECT_FALSE(Form().btnStop->isEnabled());

  FBuilder->FBeforePump = nullptr;
  Click(Form().btnStart);

  EXPECT_EQ(FBuilder->FChunks, 2 + 3);
  EXPECT_EQ(fs::file_size(FDir / "out/film.iso"), static_cast<std::uintmax_t>(2 * Chunk + Chunk / 2));
  EXPECT_EQ(FModals.Boxes().value(1), EndMessage);
  EXPECT_EQ(Column(ColDone), QStringList{"100%"});
}

TEST_F(WindowRunTest, EachRowShowsItsFiguresWhileItsImageIsWritten)
{
  UseScriptedBuilder(4);
  Prepare({"a", "b"});
  QStringList rows;
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 3 || AChunk == 6)
      Post([&] {
        const int row = Form().Batch().CurRow();
        rows.append(QStringLiteral("%1:%2 %3 %4 %5")
                        .arg(row)
                        .arg(Form().ggBDMVFolders->Cells(ColDone, row), Form().ggBDMVFolders->Cells(ColSize, row),
                             Form().ggBDMVFolders->Cells(ColSpeed, row), Form().ggBDMVFolders->Cells(ColElapsed, row)));
      });
  };

  Start();

  // 192 of 256 MiB after 1.5 s (2 whole seconds elapsed); 128 MiB after 1 s.
  EXPECT_EQ(rows, (QStringList{"1:75.0% 0.25 128.00 2", "2:50.0% 0.25 128.00 1"}));
  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "100%"}));
  EXPECT_EQ(Column(ColElapsed), (QStringList{"3", "3"}));
  EXPECT_EQ(FModals.Boxes(), QStringList{EndMessage});
}

TEST_F(WindowRunTest, EscapeDuringARunOpensTheAboutBoxAndTheImageKeepsGrowingWhileItIsOpen)
{
  UseScriptedBuilder(6);
  Prepare({"a"});
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { QTest::keyClick(Form().ggBDMVFolders, Qt::Key_Escape); });
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(40)); // the worker's chunk takes its time
  };
  std::vector<int> chunksWhileOpen;
  FModals.SetHandler([&](QWidget *AModal, int ATicks) {
    if (AModal->windowTitle() != QStringLiteral("关于"))
      return TModalWatcher::TAnswer::Close;
    chunksWhileOpen.push_back(FBuilder->FChunks);
    return FBuilder->FChunks < 6 && ATicks < 1000 ? TModalWatcher::TAnswer::KeepOpen : TModalWatcher::TAnswer::Close;
  });

  Start();

  ASSERT_EQ(FModals.Seen().size(), 2u);
  EXPECT_EQ(FModals.Seen()[0].Title, QStringLiteral("关于"));
  ASSERT_FALSE(chunksWhileOpen.empty());
  EXPECT_LT(chunksWhileOpen.front(), 6);
  EXPECT_EQ(chunksWhileOpen.back(), 6) << "the image was written to its end while the box was open";
  EXPECT_EQ(FModals.Boxes(), QStringList{EndMessage}) << "the end message follows the box";
  EXPECT_EQ(Column(ColDone), QStringList{"100%"});
  EXPECT_TRUE(Form().isVisible()) << "Escape did not reach Exit";
}

// A builder whose set-up, chunks and final flush each take real time, as
// on a slow disk.
class TSlowBuilder : public IIsoBuilder {
public:
  static constexpr auto Step = std::chrono::milliseconds(500);
  static constexpr int Chunks = 2;

  void Build(const std::string &, const std::string &, const std::string &) override
  {
    std::this_thread::sleep_for(Step); // the scan and the layout
    for (int chunk = 1; chunk <= Chunks; ++chunk) {
      std::this_thread::sleep_for(Step);
      bool stop = false;
      FOnProgress(this, Chunks * TIsoBuilder::ChunkSize, chunk * TIsoBuilder::ChunkSize, stop);
      if (stop)
        throw EIsoBuilder("stopped");
    }
    std::this_thread::sleep_for(Step); // the flush and the rename
  }
  void Abort() override {}
  TProgressNotifyEvent GetOnProgress() const override { return FOnProgress; }
  void SetOnProgress(TProgressNotifyEvent AValue) override { FOnProgress = std::move(AValue); }
  void SetUDFRevision(TUDFRevision) override {}
  void SetExcludedPaths(std::vector<std::string>) override {}
  void SetImageCheck(TImageCheck) override {}
  void SetOnCheckProgress(TProgressNotifyEvent) override {}

private:
  TProgressNotifyEvent FOnProgress;
};

TEST_F(WindowRunTest, TheWindowAnswersThroughoutARunImageBoundariesIncluded)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TSlowBuilder>());
  Prepare({"a", "b"});
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
  clock.start();
  probe.start(50);

  Start();
  const qint64 end = clock.elapsed();

  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "100%"}));
  EXPECT_GE(end, 2 * 4 * 500) << "both images took their time";
  ticks.insert(ticks.begin(), 0);
  ticks.push_back(end);
  qint64 longest = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    longest = std::max(longest, ticks[i] - ticks[i - 1]);
  // Any step of the builder on this thread would leave a gap of 500 ms.
  EXPECT_LT(longest, 400) << "the 50 ms timer went without firing for " << longest << " ms";
}

TEST_F(WindowRunTest, CtrlADuringARunSelectsNothing)
{
  UseScriptedBuilder(2);
  Prepare({"a", "b"});
  bool secondRowSelected = true;
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] {
        QTest::keyClick(Form().edtISOPath, Qt::Key_A, Qt::ControlModifier);
        secondRowSelected = Form().ggBDMVFolders->IsCellSelected(ColName, 2);
      });
  };

  Start();

  EXPECT_FALSE(secondRowSelected) << "only the running row is selected";
  EXPECT_FALSE(Form().edtISOPath->hasSelectedText());
}

TEST_F(WindowRunTest, ClosingDuringARunLetsItFinishThenClosesAndStoresTheSettings)
{
  UseScriptedBuilder(2);
  Prepare({"a", "b"});
  bool visibleAfterClose = false;
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { Form().close(); });
    if (AChunk == 3)
      visibleAfterClose = Form().isVisible();
  };

  Start();

  EXPECT_TRUE(visibleAfterClose);
  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "100%"}));
  EXPECT_EQ(FModals.Boxes(), QStringList{EndMessage});
  EXPECT_FALSE(Form().isVisible());
  DestroyForm();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("ISOPath=") + Path("out"))) << SettingsText().toStdString();
}

struct TTerminationCase {
  int Signal;
  const char *Name;
};

class WindowTerminationTest : public WindowRunTest, public ::testing::WithParamInterface<TTerminationCase> {};

TEST_P(WindowTerminationTest, StopsTheRunAndClosesTheWindowLeavingNoImageFile)
{
  constexpr std::int64_t Chunk = TIsoBuilder::ChunkSize;
  UseScriptedImage(3 * Chunk);
  Prepare({"film", "later"});
  TTerminationSignals termination;
  QObject::connect(&termination, &TTerminationSignals::Received, &Form(), &TOstrailForm::Terminate);
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { QTest::keyClick(Form().ggBDMVFolders, Qt::Key_Escape); }); // About is open when it comes
    if (AChunk == 2) {
      raise(GetParam().Signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  };
  FModals.SetHandler([](QWidget *AModal, int ATicks) {
    return AModal->windowTitle() == QStringLiteral("关于") && ATicks < 500 ? TModalWatcher::TAnswer::KeepOpen
                                                                          : TModalWatcher::TAnswer::Close;
  });

  Start();

  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(FBuilder->FStopHandedAt, 2) << "the run was stopped";
  EXPECT_EQ(FBuilder->FBuilds, 1);
  ASSERT_EQ(FModals.Seen().size(), 1u) << "About, closed; no error box and no end message";
  EXPECT_EQ(FModals.Seen()[0].Title, QStringLiteral("关于"));
  EXPECT_TRUE(fs::is_empty(FDir / "out")) << "no image and no unfinished file";
  DestroyForm();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("ISOPath=") + Path("out"))) << SettingsText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowTerminationTest,
                         ::testing::Values(TTerminationCase{SIGTERM, "SIGTERM"}, TTerminationCase{SIGHUP, "SIGHUP"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(WindowRunTest, FoldersDroppedDuringARunAreListedWhenItEnds)
{
  UseScriptedBuilder(2);
  Prepare({"b"});
  MakeMovie("later/a");
  bool accepted = false;
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { accepted = DropUrls(Form().ggBDMVFolders->viewport(), {QUrl::fromLocalFile(Path("later"))}); });
  };

  Start();

  EXPECT_TRUE(accepted);
  EXPECT_EQ(FBuilder->FBuilds, 1) << "the run kept to its rows";
  WaitForSearch();
  EXPECT_EQ(Column(ColName), (QStringList{Path("later/a"), Path("movies/b")}));
}

} // namespace
