// SPDX-License-Identifier: GPL-3.0-or-later
// The options of a night's batch in the window: keep going past a failed
// movie, skip images that are up to date, a size limit, and the sizes and
// discs shown as soon as the movies are listed.
#include "FormFixture.h"
#include "QStringPrinter.h"
#include "batch/BDMVStructure.h"
#include "batch/ImageSizePlan.h"
#include "batch/JobRow.h"
#include "batch/ProgressText.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderGrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <sys/stat.h>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

const QString EndMessage = QStringLiteral("提示|Ostrail执行结束");

class WindowBatchOptionsTest : public TFormFixture {
protected:
  void Prepare(std::initializer_list<std::string> ANames) { PrepareRun(ANames); }
  // Runs the event loop until every row shows the disc its image fits on.
  void WaitForSizes()
  {
    QElapsedTimer waited;
    waited.start();
    while (Column(ColDisc).contains(QString()) && waited.elapsed() < 60000)
      SpinEventLoop(10);
    ASSERT_FALSE(Column(ColDisc).contains(QString())) << Column(ColDisc).join(u'|').toStdString();
  }
  std::uint64_t Inode(const std::string &ARelative) const
  {
    struct stat info {};
    return stat((FDir / ARelative).c_str(), &info) == 0 ? info.st_ino : 0;
  }
};

struct TKeepGoingCase {
  bool KeepGoing;
  QStringList Done;  // the done column after the run
  QStringList Boxes; // what the user read
};

class WindowKeepGoingTest : public WindowBatchOptionsTest, public ::testing::WithParamInterface<TKeepGoingCase> {};

// Three movies, the second of which fails (its folder went away after it
// was listed).
TEST_P(WindowKeepGoingTest, TheSecondOfThreeFails)
{
  UseScriptedImage(4096);
  Prepare({"a", "b", "c"});
  Form().ckKeepGoing->setChecked(GetParam().KeepGoing);
  fs::remove_all(FDir / "movies/b");
  const QString reason = QStringLiteral("Local folder %1 not exist").arg(Path("movies/b"));

  QTest::mouseClick(Form().btnStart, Qt::LeftButton);

  EXPECT_EQ(Column(ColDone), GetParam().Done);
  QStringList expectedBoxes;
  for (QString box : GetParam().Boxes)
    expectedBoxes.append(box.replace(QStringLiteral("%reason"), reason)
                             .replace(QStringLiteral("%b"), Path("movies/b"))
                             .replace(QStringLiteral("%title"), ApplicationTitle()));
  EXPECT_EQ(FModals.Boxes(), expectedBoxes);
  // Once the box has gone, the failed row still says so, and why.
  TFolderGrid *grid = Form().ggBDMVFolders;
  EXPECT_EQ(grid->CellNote(ColDone, 2), reason);
  EXPECT_TRUE(grid->CellWarns(ColDone, 2));
  EXPECT_EQ(grid->CellNote(ColDone, 1), QString());
  EXPECT_FALSE(fs::exists(FDir / "out/b.iso"));

  // Start again redoes the failed row (and the one never reached), not the done ones.
  MakeMovie("movies/b");
  const int buildsBefore = FBuilder->FBuilds;
  Click(Form().btnStart);
  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "100%", "100%"}));
  EXPECT_EQ(FBuilder->FBuilds - buildsBefore, GetParam().KeepGoing ? 1 : 2);
  EXPECT_EQ(grid->CellNote(ColDone, 2), QString()) << "the note went with the failure";
  EXPECT_FALSE(grid->CellWarns(ColDone, 2));
}

INSTANTIATE_TEST_SUITE_P(
    KeepGoing, WindowKeepGoingTest,
    ::testing::Values(
        // Off: the run ends at the failed row with the error box, as it always did.
        TKeepGoingCase{false, {"100%", "失败", ""}, {"%title|%reason."}},
        // On: the third movie is made too, and one box at the end lists what failed.
        TKeepGoingCase{true, {"100%", "失败", "100%"}, {"提示|Ostrail执行结束\n以下电影未能完成：\n%b: %reason"}}),
    [](const auto &AInfo) { return std::string(AInfo.param.KeepGoing ? "On" : "Off"); });

TEST_F(WindowBatchOptionsTest, SkipUpToDateKeepsTheImagesThatHoldTheirMoviesAndBuildsTheRest)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  Prepare({"a", "b"});
  QTest::mouseClick(Form().btnStart, Qt::LeftButton);
  ASSERT_EQ(Column(ColDone), (QStringList{"100%", "100%"}));
  const std::uint64_t a = Inode("out/a.iso");
  const std::uint64_t b = Inode("out/b.iso");
  ASSERT_NE(a, 0u);
  FDir.WriteFile("movies/b/BDMV/STREAM/00001.m2ts", "+"); // most of its bytes stay: still b.iso

  // The list again (a drop refreshes every row): nothing is marked done.
  ListMovies({});
  ASSERT_EQ(Column(ColDone), (QStringList{"", ""}));
  Form().ckSkipExisting->setChecked(true);
  Click(Form().btnStart);

  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "100%"}));
  EXPECT_EQ(Inode("out/a.iso"), a) << "a's image holds a as it is: kept";
  EXPECT_NE(Inode("out/b.iso"), b) << "b changed: built again " << FModals.Boxes().join(u'\n').toStdString();
  EXPECT_TRUE(FModals.Boxes().value(1).startsWith(EndMessage)) << FModals.Boxes().join(u'\n').toStdString();

  // Without the option every image is made again.
  ListMovies({});
  Form().ckSkipExisting->setChecked(false);
  Click(Form().btnStart);
  EXPECT_NE(Inode("out/a.iso"), a);
}

TEST_F(WindowBatchOptionsTest, SizesAndDiscsAppearAsSoonAsTheMoviesAreListedAndMatchTheImages)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  FDir.WriteFile("movies/big/BDMV/STREAM/00001.m2ts", std::string(3 * 1024 * 1024, 'x'));
  Prepare({"small"});
  WaitForSizes();
  const QStringList planned = Column(ColSize);
  EXPECT_EQ(Column(ColDisc), (QStringList{"BD-25", "BD-25"}));
  EXPECT_TRUE(Form().lblTotal->text().startsWith(QStringLiteral("共 2 部电影，"))) << Form().lblTotal->text().toStdString();

  QTest::mouseClick(Form().btnStart, Qt::LeftButton);

  EXPECT_EQ(Column(ColSize), planned) << "the images are as large as planned";
  TImageSizeOptions options;
  options.StandardFolders = StandardImageFolders(true);
  EXPECT_EQ(PlanImageSize(Path("movies/big"), options).Bytes, static_cast<std::int64_t>(fs::file_size(FDir / "out/big.iso")));
  EXPECT_EQ(Form().pbTotal->value(), Form().pbTotal->maximum());
  EXPECT_TRUE(Form().lblTotal->text().contains(QStringLiteral("已完成 2 部"))) << Form().lblTotal->text().toStdString();
}

TEST_F(WindowBatchOptionsTest, AMovieOverTheSizeLimitIsMarkedWhenListedAndFailsBeforeAByteIsWritten)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  FDir.WriteFile("movies/big/BDMV/STREAM/00001.m2ts", std::string(3 * 1024 * 1024, 'x'));
  Prepare({"small"});
  Form().ckKeepGoing->setChecked(true);
  Form().cbMaxImageSize->setCurrentText(QStringLiteral("2MiB"));
  WaitForSizes();
  TFolderGrid *grid = Form().ggBDMVFolders;
  EXPECT_TRUE(grid->CellWarns(ColDisc, 1)) << "big is over the limit";
  EXPECT_TRUE(grid->CellNote(ColDisc, 1).startsWith(QStringLiteral("超出大小限制"))) << grid->CellNote(ColDisc, 1).toStdString();
  EXPECT_FALSE(grid->CellWarns(ColDisc, 2));

  QTest::mouseClick(Form().btnStart, Qt::LeftButton);

  EXPECT_EQ(Column(ColDone), (QStringList{FailedText(), "100%"}));
  EXPECT_TRUE(grid->CellNote(ColDone, 1).contains(QStringLiteral("more than the size limit of 2097152 bytes")))
      << grid->CellNote(ColDone, 1).toStdString();
  EXPECT_FALSE(fs::exists(FDir / "out/big.iso"));
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 1)
      << "only small.iso: nothing of big was written";

  // The limit is kept, as the other options are.
  DestroyForm();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("MaxImageSize=2MiB"))) << SettingsText().toStdString();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("KeepGoing=1"))) << SettingsText().toStdString();
  EXPECT_EQ(Form().cbMaxImageSize->currentText(), QStringLiteral("2MiB"));
  EXPECT_TRUE(Form().ckKeepGoing->isChecked());
}

TEST_F(WindowBatchOptionsTest, ALimitNobodyCanReadIsRefusedAtStart)
{
  Prepare({"a"});
  Form().cbMaxImageSize->setCurrentText(QStringLiteral("half a disc"));

  QTest::mouseClick(Form().btnStart, Qt::LeftButton);

  EXPECT_EQ(FBuildersMade, 0);
  ASSERT_EQ(FModals.Seen().size(), 1u);
  EXPECT_TRUE(FModals.Seen()[0].Text.contains(QStringLiteral("half a disc"))) << FModals.Seen()[0].Text.toStdString();
}

// Two hundred movies are planned while the window answers: the plans run
// beside it, never on its thread.
TEST_F(WindowBatchOptionsTest, PlanningTheSizesOfTwoHundredMoviesNeverHoldsTheWindow)
{
  for (int i = 0; i < 200; ++i)
    for (int stream = 0; stream < 20; ++stream)
      FDir.WriteFile("movies/film " + std::to_string(i) + "/BDMV/STREAM/" + std::to_string(10000 + stream) + ".m2ts",
                     "stream");
  Form();
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
  ListMovies({});
  ASSERT_EQ(Form().ggBDMVFolders->RowCount(), 201);
  clock.start();
  probe.start(10);
  bool sawPlanning = false;
  while (Column(ColDisc).contains(QString()) && clock.elapsed() < 120000) {
    sawPlanning = sawPlanning || Form().Batch().IsPlanningSizes();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const qint64 end = clock.elapsed();
  probe.stop();

  EXPECT_FALSE(Column(ColDisc).contains(QString())) << "every row got its size";
  EXPECT_TRUE(sawPlanning) << "the sizes were still being planned while the window ran";
  ticks.insert(ticks.begin(), 0);
  ticks.push_back(end);
  qint64 longest = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    longest = std::max(longest, ticks[i] - ticks[i - 1]);
  EXPECT_LT(longest, 100) << "the window did not answer for " << longest << " ms of " << end << " ms";
  TImageSizeOptions options;
  options.StandardFolders = StandardImageFolders(true);
  EXPECT_EQ(Form().ggBDMVFolders->Cells(ColSize, 1), SizeText(PlanImageSize(Path("movies/film 0"), options).Bytes, QLocale()))
      << "the size the writer plans";
}

} // namespace
