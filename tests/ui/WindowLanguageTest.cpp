// SPDX-License-Identifier: GPL-3.0-or-later
// The window in the language of the process's locale, loaded as start-up
// loads it. CTest runs these tests once per locale (LANG=zh_CN.UTF-8,
// en_US.UTF-8, de_DE.UTF-8), telling them in OSTRAIL_EXPECTED_LANGUAGE what
// the window must speak: "zh", today's texts exactly; "en", English
// throughout, Qt's own texts included, whatever the locale's language.

#include "FormFixture.h"
#include "QStringPrinter.h"
#include "app/AppStartup.h"
#include "app/Translators.h"
#include "app/Warning.h"
#include "batch/JobRow.h"
#include "ui/AboutForm.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderGrid.h"
#include "ui/UiMetrics.h"
#include "verify/ImageCheck.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace JobRow;

namespace {

bool HasCjk(const QString &AText)
{
  static const QRegularExpression cjk(QStringLiteral("[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-\\x{FFEF}]"));
  return AText.contains(cjk);
}

// The texts a user reads in ATop: window titles, labels, buttons, tooltips,
// check boxes, message box texts, headers, the job rows' figures and the
// menus' items with their shortcuts, each as "where: text". What comes from
// the user (the movie folders' names and paths, the output folder, the file
// picker's folder list and places) is left out.
QStringList ShownTexts(QWidget *ATop)
{
  QStringList texts;
  const auto add = [&texts](const QObject *AWhere, const QString &AText) {
    if (!AText.isEmpty())
      texts.append(
          (AWhere->objectName().isEmpty() ? QString::fromLatin1(AWhere->metaObject()->className()) : AWhere->objectName()) +
          QStringLiteral(": ") + AText);
  };
  QList<QWidget *> widgets{ATop};
  widgets.append(ATop->findChildren<QWidget *>());
  for (QWidget *widget : widgets) {
    if (widget != ATop && !widget->isVisibleTo(ATop))
      continue;
    if (widget->isWindow())
      add(widget, widget->windowTitle());
    add(widget, widget->toolTip());
    if (const auto *label = qobject_cast<QLabel *>(widget))
      add(label, label->text());
    else if (const auto *button = qobject_cast<QAbstractButton *>(widget))
      add(button, button->text());
    else if (const auto *header = qobject_cast<QHeaderView *>(widget)) {
      if (header->orientation() == Qt::Horizontal && header->model() != nullptr)
        for (int section = 0; section < header->count(); ++section)
          add(header, header->model()->headerData(section, Qt::Horizontal).toString());
    } else if (const auto *grid = qobject_cast<TFolderGrid *>(widget)) {
      for (int row = 1; row < grid->RowCount(); ++row)
        for (int col : {ColDone, ColSize, ColSpeed, ColElapsed, ColDisc})
          add(grid, grid->Cells(col, row));
    } else if (const auto *combo = qobject_cast<QComboBox *>(widget);
               combo != nullptr && qobject_cast<TOstrailForm *>(combo->parentWidget()) != nullptr) {
      // The window's own choices (a file dialog's hold the user's folders).
      for (int item = 0; item < combo->count(); ++item)
        add(combo, combo->itemText(item));
    } else if (const auto *box = qobject_cast<QMessageBox *>(widget)) {
      add(box, box->informativeText());
    }
    for (const QAction *action : widget->actions()) {
      const auto *menu = qobject_cast<QMenu *>(widget);
      if (menu == nullptr || action->isSeparator())
        continue;
      add(menu, action->text());
      add(menu, action->shortcut().toString(QKeySequence::NativeText));
    }
  }
  return texts;
}

QString ExpectedLanguage()
{
  return qEnvironmentVariable("OSTRAIL_EXPECTED_LANGUAGE");
}

bool Chinese()
{
  return ExpectedLanguage() == u"zh";
}

// A message box's button, as Qt's Chinese translations name it.
QString Ok()
{
  return QStringLiteral("QPushButton: 确定");
}

class WindowLanguageTest : public TFormFixture {
protected:
  static void SetUpTestSuite() { GLanguage = InstallWindowLanguage(*QCoreApplication::instance()); }

  void SetUp() override
  {
    ASSERT_TRUE(ExpectedLanguage() == u"zh" || ExpectedLanguage() == u"en")
        << "run by CTest, which sets OSTRAIL_EXPECTED_LANGUAGE";
    ASSERT_EQ(GLanguage.Translation, Chinese() ? QString() : QStringLiteral("en"))
        << "the language chosen for " << QLocale::system().uiLanguages().join(u',').toStdString();
  }

  // Nothing Chinese in the English window; every text as today in the Chinese one.
  static void ExpectTexts(const QStringList &AShown, const QStringList &AToday)
  {
    if (Chinese()) {
      EXPECT_EQ(AShown, AToday);
      return;
    }
    EXPECT_FALSE(AShown.isEmpty());
    for (const QString &text : AShown)
      EXPECT_FALSE(HasCjk(text)) << text.toStdString();
  }

  // The texts of every box the watcher meets, walked while it is open.
  void WalkBoxes(QStringList &AWalked)
  {
    FModals.SetHandler([&AWalked](QWidget *AModal, int) {
      AWalked.append(ShownTexts(AModal));
      return TModalWatcher::TAnswer::Close;
    });
  }

  void Prepare(std::initializer_list<std::string> ANames)
  {
    ListMovies(ANames);
    Form().edtISOPath->setText(Path("out"));
    // The rows' sizes are worked out beside the window: shown once they are there.
    for (int waited = 0; Column(ColDisc).contains(QString()) && waited < 3000; waited += 10)
      SpinEventLoop(10);
    SpinEventLoop();
    ASSERT_TRUE(Form().btnStart->isEnabled());
  }

  static inline TWindowLanguage GLanguage;
};

TEST_F(WindowLanguageTest, TheMainWindowItsMenuAndItsSearchLine)
{
  Prepare({"a"});
  Form().SetSearching(true);
  const QStringList searching = ShownTexts(&Form());
  Form().SetSearching(false);
  QStringList shown = ShownTexts(&Form());
  shown.append(ShownTexts(Form().pmFolders));

  const QString title = QStringLiteral("批量Ostrail工具 V") + GetVersionText();
  ExpectTexts(shown, {
                         "OstrailForm: " + title,
                         "lblISOPath: ISO文件保存路径：",
                         "Label1: (为了达到最快的速度，ISO文件和BDMV文件最好是在不同的硬盘)",
                         "btnSelISOPath: 选择ISO文件保存路径",
                         "btnSelISOPath: ...",
                         "ckForceBDMVFolder: 自动补齐BDMV子文件夹",
                         "ckSpaceToDot: ISO文件名中的空格用.替换",
                         "ckVerifyAfterWrite: 写入后校验",
                         "ckVolumeNameFromMovie: 卷标取自电影名称",
                         "ckKeepGoing: 出错时继续下一部",
                         "ckSkipExisting: 跳过已是最新的ISO",
                         "lblMaxImageSize: ISO大小上限：",
                         "cbMaxImageSize: 不限",
                         "cbMaxImageSize: BD-25",
                         "cbMaxImageSize: BD-50",
                         "cbMaxImageSize: BD-66",
                         "cbMaxImageSize: BD-100",
                         "cbMaxImageSize: BD-128",
                         "ggBDMVFolders: 0.00",
                         "ggBDMVFolders: BD-25",
                         "QHeaderView: 完成",
                         "QHeaderView: 名称",
                         "QHeaderView: 容量(GB)",
                         "QHeaderView: 速度(M/S)",
                         "QHeaderView: 耗时(S)",
                         "QHeaderView: 光盘",
                         "lblTotal: 共 1 部电影，0.00 GiB，已完成 0 部",
                         "btnAddBDMVFolders: 添加BDMV电影",
                         "btnRemoveBDMVFolders: 移去BDMV电影",
                         "btnClearBDMVFolders: 清空BDMV电影",
                         "btnStart: 开始执行",
                         "btnStop: 终止执行",
                         "Button1: 关于",
                         "btnExit: 退出(&X)",
                         "pmFolders: 添加BDMV电影",
                         "pmFolders: 移去BDMV电影",
                         "pmFolders: 清空BDMV电影",
                         "pmFolders: 开始执行",
                         "pmFolders: 终止执行",
                         "pmFolders: 选择全部",
                         "pmFolders: Ctrl+A",
                     });
  // The folder being searched is the user's; the line is the window's.
  const TFolderSearchWorker::TProgress progress = Form().Batch().SearchProgress();
  QStringList line = searching.filter(QRegularExpression(QStringLiteral("^lblSearch: ")));
  line.replaceInStrings(progress.Folder, QStringLiteral("<folder>"));
  ExpectTexts(line, {QStringLiteral("lblSearch: 正在搜索：<folder>　已找到 %1 部电影（终止执行可停止搜索）").arg(progress.Found)});
  if (!Chinese()) {
    EXPECT_TRUE(shown.contains("OstrailForm: Ostrail Batch Tool V" + GetVersionText())) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("btnAddBDMVFolders: Add BDMV movies"))) << shown.join(u'\n').toStdString();
  }
}

TEST_F(WindowLanguageTest, TheDoneAndVerifyCellsAndTheEndMessage)
{
  FBuilder = std::make_shared<TChunkWatchBuilder>(std::make_shared<TIsoBuilder>());
  Prepare({"film"});
  Form().ckVerifyAfterWrite->setChecked(true);
  QStringList checking;
  Form().Batch().SetImageCheck([&](const TImageCheckRequest &ARequest, const TImageCheckProgress &AProgress) {
    VerifyingImageCheck()(ARequest, [&](std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
      AProgress(ATotal, APosition, AStop);
      QMetaObject::invokeMethod(
          &Form(), [&] { checking = ShownTexts(Form().ggBDMVFolders).filter(QStringLiteral("ggBDMVFolders: ")); },
          Qt::BlockingQueuedConnection);
    });
  });
  QStringList boxes;
  WalkBoxes(boxes);

  QTest::mouseClick(Form().btnStart, Qt::LeftButton);

  ASSERT_FALSE(checking.isEmpty());
  // The figures are numbers: the done cell is the first.
  const QString verifying = checking.first();
  EXPECT_EQ(verifying, QStringLiteral("ggBDMVFolders: ") + (Chinese() ? "校验99%" : "Verifying 99%"));
  ExpectTexts(boxes, {"QMessageBox: 提示", "qt_msgbox_label: Ostrail执行结束", Ok()});
  if (!Chinese()) {
    EXPECT_TRUE(boxes.contains(QStringLiteral("qt_msgbox_label: Ostrail has finished the batch."))) << boxes.join(u'\n').toStdString();
  }
}

TEST_F(WindowLanguageTest, TheStopBoxAndTheErrorBoxes)
{
  UseScriptedImage(TIsoBuilder::ChunkSize + 1);
  Prepare({"a"});
  FBuilder->FBeforePump = [&](int AChunk) {
    if (AChunk == 1)
      Post([&] { QTest::mouseClick(Form().btnStop, Qt::LeftButton); });
  };
  QStringList boxes;
  WalkBoxes(boxes);

  QTest::mouseClick(Form().btnStart, Qt::LeftButton);
  ShowException(&Form(), std::make_exception_ptr(std::runtime_error("")));
  ShowException(&Form(), std::make_exception_ptr(std::runtime_error("Local folder /x not exist")));

  const QString caption = "QMessageBox: " + ApplicationTitle();
  ExpectTexts(boxes, {caption, "qt_msgbox_label: User abort 2.", Ok(), caption,
                      "qt_msgbox_label: 发生了未知错误，操作没有完成。", Ok(), caption,
                      "qt_msgbox_label: Local folder /x not exist.", Ok()});
}

TEST_F(WindowLanguageTest, TheAboutBoxAndTheSecondStartsWarning)
{
  QStringList boxes;
  WalkBoxes(boxes);

  QTest::mouseClick(Form().Button1, Qt::LeftButton);
  ShowWarning(AlreadyRunningText());

  ExpectTexts(boxes, {
                         "AboutForm: 关于",
                         "lblAppName: 软件名称：批量Ostrail工具",
                         "lblVersion: 软件版本：" + GetVersionText(),
                         "Label3: 版权所有 (C) 2026 Ostrail 的作者们",
                         "Label4: 联系方式：见随程序提供的 README 文件",
                         "Button1: 关闭",
                         "QMessageBox: 提示",
                         "qt_msgbox_label: 批量Ostrail已经运行",
                         Ok(),
                     });
}

TEST_F(WindowLanguageTest, TheFolderPickerSpeaksTheWindowsLanguage)
{
  FDir.MakeDir("iso/current");
  Form().edtISOPath->setText(Path("iso/current"));
  QStringList shown;
  FModals.SetHandler([&](QWidget *AModal, int ATicks) {
    // Once the folder view has been read and the dialog has settled.
    if (ATicks < 30)
      return TModalWatcher::TAnswer::KeepOpen;
    shown = ShownTexts(AModal);
    return TModalWatcher::TAnswer::Close;
  });

  QTest::mouseClick(Form().btnSelISOPath, Qt::LeftButton);

  // Qt's own texts come from Qt's translations, in the window's language.
  ExpectTexts(shown, {"QFileDialog: 选择ISO文件保存路径", "lookInLabel: 查找范围：", "backButton: 后退",
                      "forwardButton: 前进", "toParentButton: 父目录", "listModeButton: 列表视图",
                      "detailModeButton: 详情视图", "QHeaderView: 名称", "QHeaderView: 体积", "QHeaderView: 类型",
                      "QHeaderView: 修改日期", "QPushButton: 选择(&C)", "QPushButton: 取消"});
  // The Add command's picker differs in its title only.
  QString addTitle;
  FModals.SetHandler([&](QWidget *AModal, int) {
    addTitle = AModal->windowTitle();
    return TModalWatcher::TAnswer::Close;
  });
  QTest::mouseClick(Form().btnAddBDMVFolders, Qt::LeftButton);
  EXPECT_EQ(addTitle, Chinese() ? QStringLiteral("选择BDMV所在路径") : QStringLiteral("Choose a folder with BDMV movies"));
  if (Chinese())
    return;
  for (const char *text : {"QFileDialog: Choose the folder for the ISO images", "lookInLabel: Look in:",
                           "QHeaderView: Type", "QPushButton: Cancel"}) {
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << "\n" << shown.join(u'\n').toStdString();
  }
}

// Whether a label, check box or button shows its whole text: a button
// draws it inside its contents rectangle (its size hint holds the style's
// least button width, which the design's narrow buttons are below on
// purpose), the others need their size hint.
bool ShowsWhole(const QWidget *AControl)
{
  if (const auto *button = qobject_cast<const QPushButton *>(AControl)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return contents.width() >= button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
  }
  return AControl->width() >= AControl->sizeHint().width();
}

// Every text of ATop's direct children whole, and no two of them on top of each other.
void ExpectNothingCutOrOverlapping(QWidget *ATop, const char *AWhen)
{
  QList<QWidget *> shown;
  for (QWidget *control : ATop->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (control->isVisible() && !control->isWindow())
      shown.append(control);
  for (const QWidget *control : shown) {
    if (qobject_cast<const QLabel *>(control) || qobject_cast<const QAbstractButton *>(control)) {
      EXPECT_TRUE(ShowsWhole(control)) << AWhen << ": " << control->objectName().toStdString() << " is cut";
    }
    EXPECT_TRUE(ATop->rect().contains(control->geometry())) << AWhen << ": " << control->objectName().toStdString();
    for (const QWidget *other : shown) {
      if (other != control) {
        EXPECT_FALSE(control->geometry().intersects(other->geometry()))
            << AWhen << ": " << control->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
      }
    }
  }
}

TEST_F(WindowLanguageTest, EveryTextShowsWholeAndNothingOverlaps)
{
  TOstrailForm &form = Form();
  form.showNormal();
  for (const QSize size : {form.minimumSize(), QSize(Scaled(924), Scaled(609))}) {
    form.resize(size);
    SpinEventLoop();
    ExpectNothingCutOrOverlapping(&form, size == form.minimumSize() ? "least size" : "design size");
  }
  TFolderGrid *grid = form.ggBDMVFolders;
  for (int col = ColDone; col < ColumnCount; ++col)
    EXPECT_GE(grid->columnWidth(col - 1), grid->HeaderWidthToShow(grid->Cells(col, 0))) << col;
  for (const QString &text : WidestDoneTexts())
    EXPECT_GE(grid->columnWidth(ColDone - 1), grid->WidthToShow(text)) << text.toStdString();
  int columns = 0;
  for (int col = 0; col < grid->columnCount(); ++col)
    columns += grid->columnWidth(col);
  EXPECT_LE(columns, grid->viewport()->width()) << "the columns need a horizontal scroll bar";

  bool aboutChecked = false;
  FModals.SetHandler([&](QWidget *AModal, int) {
    if (qobject_cast<TAboutForm *>(AModal) != nullptr) {
      ExpectNothingCutOrOverlapping(AModal, "About");
      aboutChecked = true;
    }
    return TModalWatcher::TAnswer::Close;
  });
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  EXPECT_TRUE(aboutChecked);
}

} // namespace
