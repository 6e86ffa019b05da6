// SPDX-License-Identifier: GPL-3.0-or-later
// The window while it searches a large tree: here `/` itself, reached
// through a link in the middle of a folder of movies, as a user's link or a
// drop of `/` leads there.

#include "FormFixture.h"
#include "QStringPrinter.h"
#include "batch/JobRow.h"
#include "ui/FolderGrid.h"
#include "ui/TerminationSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <string>

using namespace JobRow;

namespace {

enum class TEnding { Stop, CloseButton, Sigterm };

struct TEndingCase {
  TEnding Ending;
  const char *Name;
};

class WindowSearchTest : public TFormFixture, public ::testing::WithParamInterface<TEndingCase> {
protected:
  // shelf/a-film, then shelf/m-root -> /, then shelf/z-film: the walk takes
  // them in that order, so z-film is found only once `/` has been searched.
  void MakeShelf()
  {
    MakeMovie("shelf/a-film");
    FDir.MakeSymlink("shelf/m-root", "/");
    MakeMovie("shelf/z-film");
  }
  // Runs the event loop until the search is inside `/`; false when it ended first.
  bool WaitUntilSearchingRoot()
  {
    const QString root = Path("shelf/m-root/");
    QElapsedTimer waited;
    waited.start();
    while (Form().Batch().IsSearching() && waited.elapsed() < 30000) {
      if (Form().Batch().SearchProgress().Folder.startsWith(root) && Form().lblSearch->isVisible())
        return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
  }
};

TEST_P(WindowSearchTest, TheWindowAnswersWhileItSearchesAndEveryEndingStopsTheSearchAtOnce)
{
  MakeShelf();
  TTerminationSignals termination;
  QObject::connect(&termination, &TTerminationSignals::Received, &Form(), &TOstrailForm::Terminate);
  SpinEventLoop();

  ASSERT_TRUE(DropUrls(Form().ggBDMVFolders->viewport(), {QUrl::fromLocalFile(Path("shelf"))}));
  ASSERT_TRUE(Form().Batch().IsSearching()) << "the drop returned before the search ended";
  if (!WaitUntilSearchingRoot())
    GTEST_SKIP() << "the search of / ended before the test could act on it";

  // The window's own timers and events run meanwhile.
  bool timerFiredWhileSearching = false;
  QTimer::singleShot(10, &Form(), [&] { timerFiredWhileSearching = Form().Batch().IsSearching(); });
  SpinEventLoop(150);
  EXPECT_TRUE(timerFiredWhileSearching);
  const QString shown = Form().lblSearch->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("正在搜索：") + Path("shelf/m-root/").left(5))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("已找到 "))) << shown.toStdString();
  EXPECT_TRUE(Form().btnStop->isEnabled());
  EXPECT_FALSE(Form().btnClearBDMVFolders->isEnabled());

  switch (GetParam().Ending) {
  case TEnding::Stop:
    QTest::mouseClick(Form().btnStop, Qt::LeftButton);
    WaitForSearch();
    EXPECT_FALSE(Form().lblSearch->isVisible());
    EXPECT_TRUE(Column(ColName).contains(Path("shelf/a-film"))) << "what was found stays listed";
    EXPECT_FALSE(Column(ColName).contains(Path("shelf/z-film"))) << "the search went on past /";
    break;
  case TEnding::CloseButton:
    EXPECT_TRUE(Form().close());
    EXPECT_FALSE(Form().isVisible());
    break;
  case TEnding::Sigterm:
    raise(SIGTERM);
    SpinEventLoop(100);
    EXPECT_FALSE(Form().isVisible());
    break;
  }
  // A search that went on would list z-film once through `/`.
  WaitForSearch();
  EXPECT_FALSE(Form().Batch().BDMVFolders().Contains(Path("shelf/z-film")));
  DestroyForm();
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowSearchTest,
                         ::testing::Values(TEndingCase{TEnding::Stop, "Stop"},
                                           TEndingCase{TEnding::CloseButton, "CloseButton"},
                                           TEndingCase{TEnding::Sigterm, "SIGTERM"}),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
