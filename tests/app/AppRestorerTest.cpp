// SPDX-License-Identifier: GPL-3.0-or-later
// What the running program does when a second start asks for it. Another
// program's window is stood in for by a bare QWindow: it takes the focus but
// is no widget of ours, just as a foreign window would be.

#include "app/AppRestorer.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class AppRestorerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
      new QApplication(argc, argv);
  }

  void SetUp() override
  {
    FMain = std::make_unique<QWidget>();
    FMain->setWindowTitle(QStringLiteral("main"));
    FDialog = std::make_unique<QWidget>(FMain.get(), Qt::Dialog);
    FDialog->setWindowTitle(QStringLiteral("dialog"));
    FRestorer = std::make_unique<TAppRestorer>();

    FMain->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FMain.get()));
    FDialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FDialog.get()));
    FMain->showMinimized();
    ASSERT_TRUE(FMain->isMinimized());
    FForeign.show();
    FForeign.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FForeign));
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
  }

  std::unique_ptr<QWidget> FMain;
  std::unique_ptr<QWidget> FDialog;
  std::unique_ptr<TAppRestorer> FRestorer;
  QWindow FForeign;
};

TEST_F(AppRestorerTest, RestoresAndActivatesTheWindowActiveLast)
{
  EXPECT_EQ(FRestorer->LastActiveWindow(), FDialog.get());

  FRestorer->RestoreApp();

  EXPECT_FALSE(FMain->isMinimized());
  EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == FDialog.get(); }));
}

// The last active window was hidden or disabled after it lost the focus: the
// program's windows are restored, but none is pushed to the front.
class SpoiledLastWindowTest : public AppRestorerTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(SpoiledLastWindowTest, IsNotForcedForward)
{
  if (std::string(GetParam()) == "hidden")
    FDialog->hide();
  else
    FDialog->setEnabled(false);

  FRestorer->RestoreApp();

  EXPECT_FALSE(FMain->isMinimized());
  QTest::qWait(100);
  EXPECT_EQ(QGuiApplication::focusWindow(), &FForeign);
}

INSTANTIATE_TEST_SUITE_P(Ways, SpoiledLastWindowTest, ::testing::Values("hidden", "disabled"),
                         [](const auto &AInfo) { return std::string(AInfo.param); });

} // namespace
