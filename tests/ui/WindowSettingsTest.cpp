// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "QStringPrinter.h"
#include "settings/SettingsStore.h"
#include "ui/ErrorDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class WindowSettingsTest : public TFormFixture {
protected:
  QString Options() const
  {
    return QStringLiteral("%1|%2|%3")
               .arg(FForm->edtISOPath->text())
               .arg(FForm->ckForceBDMVFolder->isChecked())
               .arg(FForm->ckSpaceToDot->isChecked()) +
           (FForm->ckVolumeNameFromMovie->isChecked() ? QStringLiteral("|label") : QString());
  }
};

TEST_F(WindowSettingsTest, AFirstStartShowsTheDefaultsAndStoresAllThreeValues)
{
  Form();
  EXPECT_EQ(Options(), QStringLiteral("|1|0"));
  DestroyForm();
  const QString ini = SettingsText();
  EXPECT_TRUE(ini.contains(QStringLiteral("[Ostrail]"))) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("ISOPath=\n"))) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("ForceBDMVFolder=1"))) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("SpaceToDot=0"))) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("VolumeNameFromMovie=0"))) << ini.toStdString();
  // The options of a long batch: off, and no size limit.
  EXPECT_TRUE(ini.contains(QStringLiteral("KeepGoing=0"))) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("SkipExisting=0"))) << ini.toStdString();
  EXPECT_TRUE(ini.contains(QStringLiteral("MaxImageSize=\n"))) << ini.toStdString();
}

TEST_F(WindowSettingsTest, VerifyAfterWriteIsOffByDefaultAndKeptAcrossStarts)
{
  EXPECT_FALSE(Form().ckVerifyAfterWrite->isChecked());
  Form().ckVerifyAfterWrite->setChecked(true);
  DestroyForm();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("VerifyAfterWrite=1"))) << SettingsText().toStdString();

  EXPECT_TRUE(Form().ckVerifyAfterWrite->isChecked());
  Form().ckVerifyAfterWrite->setChecked(false);
  DestroyForm();
  EXPECT_TRUE(SettingsText().contains(QStringLiteral("VerifyAfterWrite=0"))) << SettingsText().toStdString();
}

TEST_F(WindowSettingsTest, EscapeClosesTheWindowAndTheNextStartReadsWhatWasLeft)
{
  Form().edtISOPath->setText(QStringLiteral(" \t") + Path("iso") + QStringLiteral("  "));
  Form().ckForceBDMVFolder->setChecked(false);
  Form().ckSpaceToDot->setChecked(true);
  Form().ckVolumeNameFromMovie->setChecked(true);
  QTest::keyClick(&Form(), Qt::Key_Escape);
  ASSERT_FALSE(Form().isVisible());
  DestroyForm();

  Form();
  EXPECT_EQ(Options(), Path("iso") + QStringLiteral("|0|1|label"));
}

TEST_F(WindowSettingsTest, StoredFlagsThatAreNoIntegersGiveTheDefaults)
{
  const struct {
    const char *Force;
    const char *Space;
    const char *Shown;
  } cases[] = {{"0", "1", "/iso|0|1"}, {"7", "-2", "/iso|1|1"}, {"yes", "", "/iso|1|0"}, {"", "x", "/iso|1|0"}};
  for (const auto &c : cases) {
    WriteSettings(std::string("[Ostrail]\nISOPath=/iso\nForceBDMVFolder=") + c.Force + "\nSpaceToDot=" + c.Space +
                  "\n");
    Form();
    EXPECT_EQ(Options(), QString::fromLatin1(c.Shown)) << c.Force << "/" << c.Space;
    DestroyForm();
  }
}

TEST_F(WindowSettingsTest, ADamagedSettingsFileStartsWithDefaultsAndIsReplacedAtTheEnd)
{
  WriteSettings("\x01\x02\xff garbage\n[[[\n=\n[Ostrail\nISOPath=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n");
  Form();
  EXPECT_EQ(Options(), QStringLiteral("|1|0"));
  Form().edtISOPath->setText(Path("iso"));
  DestroyForm();
  EXPECT_TRUE(FModals.Seen().empty()) << FModals.Boxes().join(u'\n').toStdString();

  Form();
  EXPECT_EQ(Options(), Path("iso") + QStringLiteral("|1|0"));
}

TEST_F(WindowSettingsTest, SettingsThatCannotBeWrittenAreReportedWithTheFileName)
{
  Form();
  FDir.WriteFile("config/Ostrail", "a file where the folder belongs");
  DestroyForm();
  ASSERT_EQ(FModals.Seen().size(), 1u);
  EXPECT_EQ(FModals.Seen()[0].Title, ApplicationTitle());
  EXPECT_TRUE(FModals.Seen()[0].Text.contains(QStringLiteral("Ostrail.ini"))) << FModals.Seen()[0].Text.toStdString();
}

TEST_F(WindowSettingsTest, ExecuteUsesTheCallersStoreAndCaptionAndHidesAbout)
{
  TSettingsStore store(Path("caller"));
  store.WriteString(SettingsSection, SettingISOPath, QStringLiteral("/from/caller"));
  QString title;
  bool aboutShown = true;
  QString options;
  bool seen = false;
  FModals.SetHandler([&](QWidget *AModal, int) {
    auto *form = qobject_cast<TOstrailForm *>(AModal);
    if (form == nullptr)
      return TModalWatcher::TAnswer::Close;
    // Keys reach the window's shortcuts once it is the active window.
    if (!form->isActiveWindow()) {
      form->activateWindow();
      return TModalWatcher::TAnswer::KeepOpen;
    }
    if (std::exchange(seen, true))
      return TModalWatcher::TAnswer::Close; // Escape did not close it
    title = form->windowTitle();
    aboutShown = form->Button1->isVisibleTo(form);
    options = form->edtISOPath->text();
    form->edtISOPath->setText(QStringLiteral("/chosen"));
    form->ckSpaceToDot->setChecked(true);
    QTest::keyClick(form, Qt::Key_Escape);
    return TModalWatcher::TAnswer::KeepOpen; // Escape pressed Exit
  });

  TOstrailForm::Execute(&store, QStringLiteral("Caller"));

  EXPECT_EQ(FModals.Seen().size(), 1u);
  EXPECT_EQ(title, QStringLiteral("Caller"));
  EXPECT_FALSE(aboutShown);
  EXPECT_EQ(options, QStringLiteral("/from/caller"));
  // The store is the caller's: still open, and holding what the window left.
  EXPECT_EQ(store.ReadString(SettingsSection, SettingISOPath, QString()), QStringLiteral("/chosen"));
  EXPECT_TRUE(store.ReadBool(SettingsSection, SettingSpaceToDot, false));
  EXPECT_TRUE(TSettingsStore(Path("caller")).ReadBool(SettingsSection, SettingSpaceToDot, false)) << "written to disk";
  EXPECT_TRUE(SettingsText().isEmpty()) << "the user's own store is not touched";
}

} // namespace
