#include "FormFixture.h"
#include "QStringPrinter.h"
#include "WindowStates.h"
#include "batch/JobRow.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderGrid.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

const QString EndMessage = QStringLiteral("提示|Ostrail执行结束");

class WindowRunTest : public TFormFixture {
protected:
  // Lists the movies, sets an output folder and waits until Start is enabled.
  void Prepare(std::initializer_list<std::string> ANames)
  {
    ListMovies(ANames);
    Form().edtISOPath->setText(Path("out"));
    SpinEventLoop();
    ASSERT_TRUE(Form().btnStart->isEnabled());
  }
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
  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "", ""}));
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

  // 192 of 256 MiB after 1.5 s (2 whole seconds); 128 MiB after 1 s.
  EXPECT_EQ(rows, (QStringList{"1:75.0% 0.25 96.00 2", "2:50.0% 0.25 128.00 1"}));
  EXPECT_EQ(Column(ColDone), (QStringList{"100%", "100%"}));
  EXPECT_EQ(Column(ColElapsed), (QStringList{"3", "3"}));
  EXPECT_EQ(FModals.Boxes(), QStringList{EndMessage});
}

TEST_F(WindowRunTest, EscapeDuringARunOpensTheAboutBoxAndNoChunkIsWrittenWhileItIsOpen)
{
  UseScriptedBuilder(3);
  Prepare({"a"});
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { QTest::keyClick(Form().ggBDMVFolders, Qt::Key_Escape); });
  };
  std::vector<int> chunksWhileOpen;
  FModals.SetHandler([&](QWidget *AModal, int ATicks) {
    if (AModal->windowTitle() != QStringLiteral("关于"))
      return TModalWatcher::TAnswer::Close;
    chunksWhileOpen.push_back(FBuilder->FChunks);
    return ATicks < 5 ? TModalWatcher::TAnswer::KeepOpen : TModalWatcher::TAnswer::Close;
  });

  Start();

  ASSERT_EQ(FModals.Seen().size(), 2u);
  EXPECT_EQ(FModals.Seen()[0].Title, QStringLiteral("关于"));
  EXPECT_EQ(chunksWhileOpen, (std::vector<int>(5, 1)));
  EXPECT_EQ(FBuilder->FChunks, 3) << "the run went on after the box closed";
  EXPECT_EQ(FModals.Boxes(), QStringList{EndMessage});
  EXPECT_TRUE(Form().isVisible()) << "Escape did not reach Exit";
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
  EXPECT_EQ(Column(ColName), (QStringList{Path("later/a"), Path("movies/b")}));
}

} // namespace
