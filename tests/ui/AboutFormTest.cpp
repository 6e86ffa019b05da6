// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestSupport.h"
#include "ui/AboutForm.h"
#include "ui/UiMetrics.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

TEST(AboutFormTest, VersionTextIsTheFirstThreeNumbersOrZeros)
{
  EXPECT_EQ(VersionText(QStringLiteral("2.0.9.248")), QStringLiteral("2.0.9"));
  EXPECT_EQ(VersionText(QStringLiteral("2.0.9")), QStringLiteral("2.0.9"));
  EXPECT_EQ(VersionText(QStringLiteral("02.00.10")), QStringLiteral("2.0.10"));
  EXPECT_EQ(VersionText(QString()), QStringLiteral("0.0.0"));
  EXPECT_EQ(VersionText(QStringLiteral("2.0")), QStringLiteral("0.0.0"));
  EXPECT_EQ(VersionText(QStringLiteral("dev")), QStringLiteral("0.0.0"));
  // The program reports the version the build was given.
  EXPECT_EQ(GetVersionText(), VersionText(QStringLiteral(OSTRAIL_PROJECT_VERSION)));
  EXPECT_NE(GetVersionText(), QStringLiteral("0.0.0"));
}

TEST(AboutFormTest, ShowsTheProgramNameAndVersionAndClosesWithEscape)
{
  TModalWatcher modals;
  QStringList labels;
  QSize size;
  bool fixed = false;
  bool escapeClosed = true;
  modals.SetHandler([&](QWidget *AModal, int ATicks) {
    if (ATicks > 1) {
      escapeClosed = false;
      return TModalWatcher::TAnswer::Close;
    }
    for (const char *name : {"lblAppName", "lblVersion", "Label3", "Label4"})
      labels.append(AModal->findChild<QLabel *>(QLatin1String(name))->text());
    size = AModal->size();
    fixed = AModal->minimumSize() == AModal->maximumSize();
    QTest::keyClick(AModal, Qt::Key_Escape);
    return TModalWatcher::TAnswer::KeepOpen; // Escape closed it
  });

  TAboutForm::Execute(QStringLiteral("批量Ostrail工具"));

  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_EQ(modals.Seen()[0].Title, QStringLiteral("关于"));
  ASSERT_EQ(labels.size(), 4);
  EXPECT_EQ(labels[0], QStringLiteral("软件名称：批量Ostrail工具"));
  EXPECT_EQ(labels[1], QStringLiteral("软件版本：") + GetVersionText());
  EXPECT_FALSE(labels[2].isEmpty());
  EXPECT_FALSE(labels[3].isEmpty());
  EXPECT_TRUE(escapeClosed);
  EXPECT_EQ(size, QSize(Scaled(456), Scaled(186)));
  EXPECT_TRUE(fixed);
}

TEST(AboutFormTest, OpensCentredOverTheWindowItBelongsTo)
{
  QWidget owner;
  owner.setGeometry(100, 80, 900, 600);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  TModalWatcher modals;
  QPoint offCentre(1000, 1000);
  modals.SetHandler([&](QWidget *AModal, int) {
    offCentre = AModal->geometry().center() - owner.geometry().center();
    return TModalWatcher::TAnswer::Close;
  });

  TAboutForm::Execute(QStringLiteral("x"), &owner);

  EXPECT_LE(offCentre.manhattanLength(), 1) << offCentre.x() << "," << offCentre.y();
}

} // namespace
