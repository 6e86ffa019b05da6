// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormFixture.h"
#include "QStringPrinter.h"
#include "WindowStates.h"
#include "batch/JobRow.h"
#include "ui/AboutForm.h"
#include "ui/FolderGrid.h"
#include "ui/UiMetrics.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QCheckBox>
#include <QTest>
#include <QCoreApplication>
#include <QTreeView>
#include <QLibraryInfo>
#include <QTranslator>

using namespace JobRow;

namespace {

class MainWindowTest : public TFormFixture {
protected:
  void ActivateForm()
  {
    Form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
  }
  QPoint RowPoint(int ARow)
  {
    TFolderGrid *grid = Form().ggBDMVFolders;
    return grid->visualRect(grid->model()->index(ARow - 1, 1)).center();
  }
  void ClickRow(int ARow, Qt::KeyboardModifiers AModifiers = {})
  {
    QTest::mouseClick(Form().ggBDMVFolders->viewport(), Qt::LeftButton, AModifiers, RowPoint(ARow));
  }
  QStringList Names() const
  {
    QStringList names;
    for (const QString &path : Column(ColName))
      names.append(path.mid(path.lastIndexOf(u'/') + 1));
    return names;
  }
};

TEST_F(MainWindowTest, LayoutTextsColumnsAndTitle)
{
  TOstrailForm &form = Form();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("批量Ostrail工具 V") + GetVersionText());
  EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(form.normalGeometry().size(), QSize(Scaled(924), Scaled(609)));

  EXPECT_EQ(form.Label1->text(), QStringLiteral("(为了达到最快的速度，ISO文件和BDMV文件最好是在不同的硬盘)"));
  EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(form.lblISOPath->text(), QStringLiteral("ISO文件保存路径："));
  EXPECT_TRUE(form.edtISOPath->isReadOnly());
  EXPECT_EQ(form.edtISOPath->palette().color(QPalette::Base), QColor(192, 220, 192));
  EXPECT_EQ(form.btnSelISOPath->text(), QStringLiteral("..."));
  EXPECT_EQ(form.btnSelISOPath->toolTip(), QStringLiteral("选择ISO文件保存路径"));
  EXPECT_EQ(form.ckForceBDMVFolder->text(), QStringLiteral("自动补齐BDMV子文件夹"));
  EXPECT_EQ(form.ckSpaceToDot->text(), QStringLiteral("ISO文件名中的空格用.替换"));
  EXPECT_EQ(form.ckVerifyAfterWrite->text(), QStringLiteral("写入后校验"));
  EXPECT_FALSE(form.ckVerifyAfterWrite->isChecked()) << "off unless the user asks for it";
  EXPECT_EQ(form.ckVolumeNameFromMovie->text(), QStringLiteral("卷标取自电影名称"));
  EXPECT_EQ(form.ckKeepGoing->text(), QStringLiteral("出错时继续下一部"));
  EXPECT_EQ(form.ckSkipExisting->text(), QStringLiteral("跳过已是最新的ISO"));
  EXPECT_EQ(form.lblMaxImageSize->text(), QStringLiteral("ISO大小上限："));
  EXPECT_FALSE(form.ckKeepGoing->isChecked()) << "off unless the user asks for it";
  EXPECT_FALSE(form.ckSkipExisting->isChecked()) << "off unless the user asks for it";
  EXPECT_EQ(form.cbMaxImageSize->currentText(), QStringLiteral("不限"));
  QStringList limits;
  for (int i = 0; i < form.cbMaxImageSize->count(); ++i)
    limits.append(form.cbMaxImageSize->itemText(i));
  EXPECT_EQ(limits.join(u','), QStringLiteral("不限,BD-25,BD-50,BD-66,BD-100,BD-128"));
  const std::pair<QPushButton *, const char16_t *> buttons[] = {
      {form.btnAddBDMVFolders, u"添加BDMV电影"}, {form.btnRemoveBDMVFolders, u"移去BDMV电影"},
      {form.btnClearBDMVFolders, u"清空BDMV电影"}, {form.btnStart, u"开始执行"},
      {form.btnStop, u"终止执行"},               {form.Button1, u"关于"},
      {form.btnExit, u"退出(&X)"},
  };
  for (const auto &[button, text] : buttons)
    EXPECT_EQ(button->text(), QString::fromUtf16(text));

  TFolderGrid *grid = form.ggBDMVFolders;
  EXPECT_EQ(grid->RowCount(), 1) << "only the header row at start";
  const int widths[] = {60, 538, 63, 64, 55, 58};
  const char16_t *headers[] = {u"完成", u"名称", u"容量(GB)", u"速度(M/S)", u"耗时(S)", u"光盘"};
  const TCellAlignment alignments[] = {TCellAlignment::Center, TCellAlignment::Center, TCellAlignment::Right,
                                       TCellAlignment::Right, TCellAlignment::Right,  TCellAlignment::Center};
  for (int col = 1; col < ColumnCount; ++col) {
    // The done column grows further where the font needs it to show "校验99%".
    if (col == ColDone)
      EXPECT_GE(grid->columnWidth(col - 1), Scaled(widths[col - 1]));
    else
      EXPECT_EQ(grid->columnWidth(col - 1), Scaled(widths[col - 1])) << col;
    EXPECT_EQ(grid->Cells(col, 0), QString::fromUtf16(headers[col - 1]));
    EXPECT_EQ(grid->CellAlignment(col, 0), alignments[col - 1]) << col;
  }
  EXPECT_GE(grid->verticalHeader()->width(), Scaled(20));
  EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), Scaled(18));
  EXPECT_EQ(grid->horizontalHeader()->height(), Scaled(18));

  QStringList items;
  for (const QAction *action : form.pmFolders->actions())
    items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(items.join(u','), QStringLiteral("添加BDMV电影,移去BDMV电影,清空BDMV电影,-,开始执行,终止执行,-,选择全部"));
  EXPECT_EQ(form.acSelectAll->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
}

TEST_F(MainWindowTest, ControlsKeepTheirDistanceToTheEdgesTheyAreAnchoredTo)
{
  TOstrailForm &form = Form();
  form.showNormal();
  form.resize(Scaled(924), Scaled(609));
  SpinEventLoop();
  const auto before = [&] {
    std::map<QString, QRect> rects;
    for (QWidget *control : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
      rects[control->objectName()] = control->geometry();
    return rects;
  }();
  EXPECT_EQ(before.at("ggBDMVFolders"), Scaled(QRect(16, 86, 889, 450)));
  EXPECT_GE(form.ckVerifyAfterWrite->width(), form.ckVerifyAfterWrite->sizeHint().width()) << "cut off";
  EXPECT_GE(before.at("ggBDMVFolders").top(), form.ckVerifyAfterWrite->geometry().bottom()) << "overlaps the grid";
  EXPECT_EQ(before.at("btnExit"), Scaled(QRect(830, 571, 75, 25)));
  // The options' second line: whole, and clear of the output folder and the grid.
  for (const char *option : {"ckVolumeNameFromMovie", "ckVerifyAfterWrite", "ckKeepGoing", "ckSkipExisting",
                             "lblMaxImageSize", "cbMaxImageSize"}) {
    const QWidget *box = form.findChild<QWidget *>(QLatin1String(option));
    EXPECT_GE(box->width(), box->sizeHint().width()) << option << " is cut off";
    EXPECT_FALSE(box->geometry().intersects(form.edtISOPath->geometry())) << option;
    EXPECT_FALSE(box->geometry().intersects(form.ggBDMVFolders->geometry())) << option;
  }

  form.resize(Scaled(924) + 100, Scaled(609) + 60);
  SpinEventLoop();
  const auto moved = [&](const char *AName) {
    const QRect was = before.at(QLatin1String(AName));
    const QRect now = form.findChild<QWidget *>(QLatin1String(AName))->geometry();
    return QStringLiteral("%1,%2 %3x%4")
        .arg(now.x() - was.x())
        .arg(now.y() - was.y())
        .arg(now.width() - was.width())
        .arg(now.height() - was.height());
  };
  EXPECT_EQ(moved("Label1"), QStringLiteral("0,0 0x0"));
  EXPECT_EQ(moved("edtISOPath"), QStringLiteral("0,0 100x0"));
  EXPECT_EQ(moved("btnSelISOPath"), QStringLiteral("100,0 0x0"));
  EXPECT_EQ(moved("ckSpaceToDot"), QStringLiteral("100,0 0x0"));
  EXPECT_EQ(moved("ckVerifyAfterWrite"), QStringLiteral("100,0 0x0"));
  EXPECT_EQ(moved("ckVolumeNameFromMovie"), QStringLiteral("100,0 0x0"));
  EXPECT_EQ(moved("ckKeepGoing"), QStringLiteral("0,0 0x0"));
  EXPECT_EQ(moved("cbMaxImageSize"), QStringLiteral("0,0 0x0"));
  EXPECT_EQ(moved("ggBDMVFolders"), QStringLiteral("0,0 100x60"));
  EXPECT_EQ(moved("pbTotal"), QStringLiteral("0,60 0x0"));
  EXPECT_EQ(moved("lblTotal"), QStringLiteral("0,60 100x0"));
  EXPECT_EQ(moved("btnStart"), QStringLiteral("0,60 0x0"));
  EXPECT_EQ(moved("Button1"), QStringLiteral("100,60 0x0"));
  EXPECT_EQ(moved("btnExit"), QStringLiteral("100,60 0x0"));
}

TEST_F(MainWindowTest, StartIsEnabledOnlyWithAnOutputFolderTextAndAMovieListed)
{
  TOstrailForm &form = Form();
  EXPECT_EQ(CommandStates(form), IdleStatesWithoutStart) << "Remove, Clear and Select All on an empty list";

  ListMovies({"a"});
  SpinEventLoop();
  EXPECT_EQ(CommandStates(form), IdleStatesWithoutStart) << "no output folder yet";

  form.edtISOPath->setText(Path("not/made/yet"));
  SpinEventLoop();
  EXPECT_EQ(CommandStates(form), IdleStatesWithStart) << "the folder need not exist";

  Click(form.btnClearBDMVFolders);
  SpinEventLoop();
  EXPECT_EQ(CommandStates(form), IdleStatesWithoutStart) << "no movie listed";
}

TEST_F(MainWindowTest, AStaleStartButtonDoesNotRunWhileTheRuleFails)
{
  TOstrailForm &form = Form();
  ListMovies({"a"});
  form.edtISOPath->setText(Path("out"));
  SpinEventLoop();
  ASSERT_TRUE(form.btnStart->isEnabled());

  form.edtISOPath->setText(QString());
  QTest::mouseClick(form.btnStart, Qt::LeftButton); // before the window is idle again

  EXPECT_EQ(FBuildersMade, 0);
  EXPECT_TRUE(FModals.Seen().empty());
  EXPECT_FALSE(form.btnStart->isEnabled());
}

TEST_F(MainWindowTest, EscapeAndAltXCloseTheIdleWindowWhateverHasTheFocus)
{
  ActivateForm();
  Form().ggBDMVFolders->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(Form().isVisible()) << "Escape";

  Form().show();
  ActivateForm();
  Form().edtISOPath->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier);
  QTRY_VERIFY_WITH_TIMEOUT(!Form().isVisible(), 2000); // the access key presses the button visibly
}

TEST_F(MainWindowTest, CtrlASelectsEveryJobRowFromAnyControlAndKeepsTheCurrentRow)
{
  ListMovies({"a", "b", "c"});
  ActivateForm();
  ClickRow(2);
  Form().edtISOPath->setFocus();

  QTest::keyClick(Form().edtISOPath, Qt::Key_A, Qt::ControlModifier);

  for (int row = 1; row <= 3; ++row)
    EXPECT_TRUE(Form().ggBDMVFolders->IsCellSelected(ColName, row)) << row;
  EXPECT_EQ(Form().ggBDMVFolders->CurrentRow(), 2);
  EXPECT_FALSE(Form().edtISOPath->hasSelectedText()) << "the field did not take the key";
}

TEST_F(MainWindowTest, TabMovesAlongTheTabOrder)
{
  ListMovies({"a"});
  Form().edtISOPath->setText(Path("out"));
  SpinEventLoop();
  ActivateForm();
  Form().btnSelISOPath->setFocus();
  QStringList order{QApplication::focusWidget()->objectName()};
  for (int i = 0; i < 16; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.append(QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(order.join(u' ').toStdString(), std::string("btnSelISOPath edtISOPath ckForceBDMVFolder ckSpaceToDot "
                                             "ckVerifyAfterWrite ckVolumeNameFromMovie ckKeepGoing ckSkipExisting "
                                             "cbMaxImageSize ggBDMVFolders btnAddBDMVFolders "
                                             "btnRemoveBDMVFolders btnClearBDMVFolders btnStart "
                                             "btnExit Button1 btnSelISOPath"))
      << "Stop is disabled and skipped";
}

TEST_F(MainWindowTest, RemoveTakesOutTheRowsSelectedWithCtrl)
{
  ListMovies({"a", "b", "c", "d", "e"});
  ClickRow(2);
  ClickRow(4, Qt::ControlModifier);

  Click(Form().btnRemoveBDMVFolders);

  EXPECT_EQ(Names(), (QStringList{"a", "c", "e"}));
}

TEST_F(MainWindowTest, ARightClickedRowIsNotWhatThePopupMenuRemoves)
{
  ListMovies({"a", "b", "c", "d", "e"});
  ClickRow(2);
  ClickRow(4, Qt::ControlModifier);
  SpinEventLoop();

  TOstrailForm &form = Form();
  Post([&] {
    QTest::mouseClick(form.pmFolders, Qt::LeftButton, {},
                      form.pmFolders->actionGeometry(form.acRemoveBDMVFolders).center());
  });
  QWidget *viewport = form.ggBDMVFolders->viewport();
  QTest::mousePress(viewport, Qt::RightButton, {}, RowPoint(5));
  QContextMenuEvent context(QContextMenuEvent::Mouse, RowPoint(5), viewport->mapToGlobal(RowPoint(5)));
  QApplication::sendEvent(viewport, &context);
  QTest::mouseRelease(viewport, Qt::RightButton, {}, RowPoint(5));

  EXPECT_EQ(Names(), (QStringList{"a", "c", "e"}));
}

TEST_F(MainWindowTest, SelectAllSelectsEveryJobRowAndKeepsTheCurrentRow)
{
  ListMovies({"a", "b", "c"});
  ClickRow(2);
  SpinEventLoop();
  Form().acSelectAll->trigger();
  for (int row = 1; row <= 3; ++row)
    EXPECT_TRUE(Form().ggBDMVFolders->IsCellSelected(ColName, row)) << row;
  EXPECT_EQ(Form().ggBDMVFolders->CurrentRow(), 2);
}

TEST_F(MainWindowTest, DroppedFoldersAreSearchedAndFilesIgnored)
{
  MakeMovie("drop1/z-movie");
  MakeMovie("drop1/nested/a-movie");
  MakeMovie("drop2/m-movie");
  FDir.WriteFile("drop3/b-file.txt", "not a folder");
  // A name that is not UTF-8 arrives percent-encoded and stays those bytes.
  MakeMovie("drop2/k-\xff-movie");
  const QUrl file = QUrl::fromLocalFile(Path("drop3/b-file.txt"));

  ASSERT_TRUE(DropUrls(Form().ggBDMVFolders->viewport(),
                       {QUrl::fromLocalFile(Path("drop2")), file, QUrl::fromLocalFile(Path("drop1"))}));
  WaitForSearch();

  QStringList paths = Column(ColName);
  EXPECT_EQ(paths.removeAll(Path("drop2/k-\xff-movie")), 1) << "found by its own bytes";
  EXPECT_EQ(paths, (QStringList{Path("drop1/nested/a-movie"), Path("drop1/z-movie"), Path("drop2/m-movie")}));
  EXPECT_FALSE(DropUrls(Form().ggBDMVFolders->viewport(), {QUrl(QStringLiteral("https://example.org/film"))}));
}

TEST_F(MainWindowTest, FoldersFromTheCommandLineAreListedAsADropListsThem)
{
  MakeMovie("arg1/z-movie");
  MakeMovie("arg1/nested/a-movie");
  MakeMovie("arg2/m-movie");
  // The same movie twice (through both folders) is listed once.
  Form().AddFolders({Path("arg2"), Path("arg1"), Path("arg2/m-movie")});
  WaitForSearch();
  EXPECT_EQ(Column(ColName),
            (QStringList{Path("arg1/nested/a-movie"), Path("arg1/z-movie"), Path("arg2/m-movie")}));
}

TEST_F(MainWindowTest, TheOutputFolderPickerShowsFoldersOnlyWithTheCurrentFolderSelected)
{
  FDir.MakeDir("iso/current");
  FDir.MakeDir("iso/other");
  TOstrailForm &form = Form();
  form.edtISOPath->setText(QStringLiteral("  ") + Path("iso/current") + QStringLiteral(" "));
  QString directory;
  QStringList selected;
  bool partsHidden = false;
  QPoint offCentre;
  FModals.SetHandler([&](QWidget *AModal, int) {
    auto *dialog = qobject_cast<QFileDialog *>(AModal);
    if (dialog == nullptr)
      return TModalWatcher::TAnswer::Close;
    directory = dialog->directory().absolutePath();
    selected = dialog->selectedFiles();
    partsHidden = dialog->testOption(QFileDialog::ShowDirsOnly) &&
                  !dialog->findChild<QWidget *>(QStringLiteral("newFolderButton"))->isVisible() &&
                  !dialog->findChild<QWidget *>(QStringLiteral("fileNameEdit"))->isVisible();
    offCentre = dialog->frameGeometry().center() - form.screen()->geometry().center();
    dialog->selectFile(QStringLiteral("other"));
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, as OK does
    return TModalWatcher::TAnswer::KeepOpen;
  });

  Click(form.btnSelISOPath);

  EXPECT_EQ(directory, Path("iso"));
  EXPECT_EQ(selected, QStringList{Path("iso/current")});
  EXPECT_TRUE(partsHidden);
  EXPECT_LE(offCentre.manhattanLength(), 1);
  EXPECT_EQ(form.edtISOPath->text(), Path("iso/other"));

  FModals.SetHandler({}); // cancels
  Click(form.btnSelISOPath);
  EXPECT_EQ(form.edtISOPath->text(), Path("iso/other"));
  EXPECT_EQ(FModals.Seen().size(), 2u);
}

TEST_F(MainWindowTest, UnderAChineseLocaleThePickersTypeColumnIsInChinese)
{
  // As the program does at start: Qt's own translations for the locale.
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  QTranslator translator;
  if (!translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    GTEST_SKIP() << "Qt's Chinese translations are not installed (qt6-translations-l10n)";
  const QLocale previous;
  QLocale::setDefault(chinese);
  QCoreApplication::installTranslator(&translator);
  FDir.MakeDir("iso/current");
  Form().edtISOPath->setText(Path("iso/current"));
  QString header;
  QString type;
  FModals.SetHandler([&](QWidget *AModal, int ATicks) {
    auto *dialog = qobject_cast<QFileDialog *>(AModal);
    auto *tree = dialog != nullptr ? dialog->findChild<QTreeView *>(QStringLiteral("treeView")) : nullptr;
    if (tree == nullptr || tree->selectionModel() == nullptr)
      return TModalWatcher::TAnswer::Close;
    const QModelIndexList rows = tree->selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
      header = tree->model()->headerData(2, Qt::Horizontal).toString();
      type = rows.first().siblingAtColumn(2).data().toString();
    }
    return !type.isEmpty() || ATicks > 300 ? TModalWatcher::TAnswer::Close : TModalWatcher::TAnswer::KeepOpen;
  });

  Click(Form().btnSelISOPath);
  QCoreApplication::removeTranslator(&translator);
  QLocale::setDefault(previous);

  EXPECT_EQ(header, QStringLiteral("类型"));
  EXPECT_EQ(type, QStringLiteral("文件夹"));
}

TEST_F(MainWindowTest, ThePickerScrollsTheCurrentFolderIntoView)
{
  for (int i = 0; i < 80; ++i)
    FDir.MakeDir(QStringLiteral("iso/f%1").arg(i, 3, 10, QLatin1Char('0')).toStdString());
  TOstrailForm &form = Form();
  form.edtISOPath->setText(Path("iso/f079"));
  bool shown = false;
  FModals.SetHandler([&](QWidget *AModal, int ATicks) {
    auto *dialog = qobject_cast<QFileDialog *>(AModal);
    if (dialog == nullptr)
      return TModalWatcher::TAnswer::Close;
    // What the user sees once the dialog has settled, not a passing moment.
    if (ATicks < 100)
      return TModalWatcher::TAnswer::KeepOpen;
    for (auto *view : dialog->findChildren<QAbstractItemView *>()) {
      if (!view->isVisible() || view->objectName() == QStringLiteral("sidebar") || !view->selectionModel())
        continue;
      const QModelIndexList rows = view->selectionModel()->selectedRows();
      if (!rows.isEmpty() && rows.first().data().toString() == QStringLiteral("f079"))
        shown = shown || view->viewport()->rect().intersects(view->visualRect(rows.first()));
    }
    return TModalWatcher::TAnswer::Close;
  });

  Click(form.btnSelISOPath);

  EXPECT_TRUE(shown) << "the selected folder is out of view";
}

TEST_F(MainWindowTest, AddSearchesThePickedFolder)
{
  MakeMovie("movies/b");
  MakeMovie("movies/deeper/a");
  FModals.SetHandler([&](QWidget *AModal, int) {
    auto *dialog = qobject_cast<QFileDialog *>(AModal);
    if (dialog == nullptr)
      return TModalWatcher::TAnswer::Close;
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选择BDMV所在路径"));
    dialog->setDirectory(Path(""));
    dialog->selectFile(QStringLiteral("movies"));
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept, as OK does
    return TModalWatcher::TAnswer::KeepOpen;
  });

  Click(Form().btnAddBDMVFolders);
  WaitForSearch();

  EXPECT_EQ(Column(ColName), (QStringList{Path("movies/b"), Path("movies/deeper/a")}));
}

} // namespace
