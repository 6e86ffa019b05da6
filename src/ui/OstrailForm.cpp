// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/OstrailForm.h"

#include "settings/SettingsStore.h"
#include "batch/JobRow.h"
#include "batch/NativePath.h"
#include "batch/TextTrim.h"
#include "image/DiscCapacity.h"
#include "ui/AboutForm.h"
#include "ui/ActionButton.h"
#include "ui/DesktopNotification.h"
#include "ui/AnchorLayout.h"
#include "ui/ErrorDisplay.h"
#include "ui/FolderGrid.h"
#include "ui/FolderPicker.h"
#include "ui/UiMetrics.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

using namespace JobRow;

namespace {

// The texts are the window's (TOstrailForm::tr), written where they are shown.
constexpr const char *LayoutCaption = QT_TRANSLATE_NOOP("TOstrailForm", "批量Ostrail");
constexpr const char *ISOPathPrompt = QT_TRANSLATE_NOOP("TOstrailForm", "选择ISO文件保存路径");
constexpr const char *BDMVFolderPrompt = QT_TRANSLATE_NOOP("TOstrailForm", "选择BDMV所在路径");
constexpr const char *SearchingText = QT_TRANSLATE_NOOP("TOstrailForm", "正在搜索：%1");
// %n: the movies found so far.
constexpr const char *FoundText = QT_TRANSLATE_N_NOOP("TOstrailForm", "　已找到 %n 部电影（终止执行可停止搜索）");
// The whole list under the grid: %1 movies done of %2, %3 GiB done of %4.
constexpr const char *RunningTotalText =
    QT_TRANSLATE_NOOP("TOstrailForm", "总进度：%1/%2 部电影，%3/%4 GiB，速度 %5 MiB/s，剩余时间 %6");
constexpr const char *IdleTotalText = QT_TRANSLATE_NOOP("TOstrailForm", "共 %1 部电影，%2 GiB，已完成 %3 部");
constexpr const char *FailedTotalText = QT_TRANSLATE_NOOP("TOstrailForm", "，失败 %1 部");
constexpr const char *SkippedTotalText = QT_TRANSLATE_NOOP("TOstrailForm", "，跳过 %1 部");
// Before a total some of whose sizes are not known yet.
constexpr const char *AtLeastText = QT_TRANSLATE_NOOP("TOstrailForm", "至少 %1");
constexpr const char *NoLimitText = QT_TRANSLATE_NOOP("TOstrailForm", "不限");
constexpr const char *BadLimitText =
    QT_TRANSLATE_NOOP("TOstrailForm", "ISO大小上限“%1”无法识别：请选择光盘，或填写大小，如 25GB、23.3GiB");
// The desktop notification when a run ends out of sight.
constexpr const char *RunEndedText = QT_TRANSLATE_NOOP("TOstrailForm", "Ostrail执行结束");
constexpr const char *RunEndedBodyText = QT_TRANSLATE_NOOP("TOstrailForm", "%1/%2 部电影已完成");
// Often enough to follow a search by eye, rarely enough to cost nothing.
constexpr int SearchShowIntervalMs = 100;

// The client area at 96 dpi, and the least it can shrink to before the
// right-anchored controls would run into the left-anchored ones.
constexpr QSize DesignSize(924, 609);
constexpr QSize MinimumSize(840, 240);

const QColor ISOPathBackground(192, 220, 192);

constexpr TAnchors TopLeft = TAnchor::Left | TAnchor::Top;
constexpr TAnchors TopRight = TAnchor::Top | TAnchor::Right;
constexpr TAnchors BottomLeft = TAnchor::Left | TAnchor::Bottom;
constexpr TAnchors BottomRight = TAnchor::Right | TAnchor::Bottom;

struct TGridColumn {
  int Width;
  const char *Header; // TOstrailForm::tr
  TCellAlignment Alignment;
};

constexpr int GridRowHeight = 18;
const TGridColumn GridColumns[ColumnCount] = {
    {20, "", TCellAlignment::Center},
    {60, QT_TRANSLATE_NOOP("TOstrailForm", "完成"), TCellAlignment::Center}, // "校验99%" and "100.0%" whole
    {538, QT_TRANSLATE_NOOP("TOstrailForm", "名称"), TCellAlignment::Center},
    {63, QT_TRANSLATE_NOOP("TOstrailForm", "容量(GB)"), TCellAlignment::Right},
    {64, QT_TRANSLATE_NOOP("TOstrailForm", "速度(M/S)"), TCellAlignment::Right},
    {55, QT_TRANSLATE_NOOP("TOstrailForm", "耗时(S)"), TCellAlignment::Right},
    {58, QT_TRANSLATE_NOOP("TOstrailForm", "光盘"), TCellAlignment::Center}, // "> BD-128" whole
};

// Escape and Ctrl+A belong to the window whatever control has the focus.
bool IsWindowKey(const QKeyEvent *AEvent)
{
  const Qt::KeyboardModifiers modifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
  return (AEvent->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
         (AEvent->key() == Qt::Key_A && modifiers == Qt::ControlModifier);
}

// Dropped paths are taken byte for byte: a name that is not valid UTF-8
// must reach the search as the same folder.
QString LocalPath(const QUrl &AUrl)
{
  const QByteArray bytes = QByteArray::fromPercentEncoding(AUrl.path(QUrl::FullyEncoded).toLatin1());
  return FromNativePath(bytes.toStdString());
}

bool HasLocalFile(const QMimeData *AData)
{
  if (AData == nullptr || !AData->hasUrls())
    return false;
  const QList<QUrl> urls = AData->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl &AUrl) { return AUrl.isLocalFile(); });
}

template <typename TControl> TControl *Named(TControl *AControl, const char *AName)
{
  AControl->setObjectName(QLatin1String(AName));
  return AControl;
}

} // namespace

TOstrailForm::TOstrailForm(TIsoBuilderFactory ABuilderFactory, std::shared_ptr<const IMonotonicClock> AClock)
{
  setObjectName(QStringLiteral("OstrailForm"));
  setWindowTitle(tr(LayoutCaption));
  setFont(DesktopFont(8));
  CreateActions();
  CreateControls();
  CreatePopupMenu();
  SetUpGrid();
  SetUpKeyboard();
  FBatch = std::make_unique<TBatch>(*ggBDMVFolders, *this, std::move(ABuilderFactory), std::move(AClock));
  FormCreate();
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          &TOstrailForm::alMainUpdate);
  PlaceRestoredWindow();
  setWindowState(Qt::WindowMaximized);
}

TOstrailForm::~TOstrailForm()
{
  // An error box below runs an event loop; the Start rule must not run on a
  // window that is being taken apart.
  disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);
  try {
    FormDestroy();
  } catch (...) {
    ShowException(nullptr, std::current_exception());
  }
}

void TOstrailForm::CreateActions()
{
  acStart = NewAction("acStart", tr("开始执行"), &TOstrailForm::acStartExecute);
  acStop = NewAction("acStop", tr("终止执行"), &TOstrailForm::acStopExecute);
  acExit = NewAction("acExit", tr("退出"), &TOstrailForm::acExitExecute);
  acSelISOPath = NewAction("acSelISOPath", QStringLiteral("..."), &TOstrailForm::acSelISOPathExecute);
  acSelISOPath->setToolTip(tr(ISOPathPrompt));
  acAddBDMVFolders = NewAction("acAddBDMVFolders", tr("添加BDMV电影"),
                               &TOstrailForm::acAddBDMVFoldersExecute);
  acRemoveBDMVFolders = NewAction("acRemoveBDMVFolders", tr("移去BDMV电影"),
                                  &TOstrailForm::acRemoveBDMVFoldersExecute);
  acClearBDMVFolders = NewAction("acClearBDMVFolders", tr("清空BDMV电影"),
                                 &TOstrailForm::acClearBDMVFoldersExecute);
  acSelectAll = NewAction("acSelectAll", tr("选择全部"), &TOstrailForm::acSelectAllExecute);
  acSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  acSelectAll->setShortcutContext(Qt::WindowShortcut);
  addAction(acSelectAll);
  acAbout = NewAction("acAbout", tr("关于"), &TOstrailForm::acAboutExecute);
}

QAction *TOstrailForm::NewAction(const char *AName, const QString &ACaption, THandler AHandler)
{
  auto *action = Named(new QAction(ACaption, this), AName);
  connect(action, &QAction::triggered, this, [this, action, AHandler] { ExecuteAction(action, AHandler); });
  return action;
}

void TOstrailForm::CreateControls()
{
  auto *layout = new TAnchorLayout(this, DesignSize, MinimumSize);

  lblISOPath = Named(new QLabel(tr("ISO文件保存路径："), this), "lblISOPath");
  layout->AddControl(lblISOPath, QRect(16, 21, 102, 13), TopLeft);

  Label1 = Named(new QLabel(tr("(为了达到最快的速度，ISO文件和BDMV文件最好是在不同的硬盘)"), this), "Label1");
  QPalette red = Label1->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  Label1->setPalette(red);
  layout->AddControl(Label1, QRect(121, 21, 341, 13), TopLeft);

  edtISOPath = Named(new QLineEdit(this), "edtISOPath");
  edtISOPath->setReadOnly(true);
  QPalette green = edtISOPath->palette();
  green.setColor(QPalette::Base, ISOPathBackground);
  edtISOPath->setPalette(green);
  lblISOPath->setBuddy(edtISOPath);
  layout->AddControl(edtISOPath, QRect(16, 37, 530, 21), TopLeft | TAnchor::Right);

  btnSelISOPath = Named(new QPushButton(this), "btnSelISOPath");
  LinkButtonToAction(btnSelISOPath, acSelISOPath);
  layout->AddControl(btnSelISOPath, QRect(547, 36, 22, 23), TopRight);

  ckForceBDMVFolder = Named(new QCheckBox(tr("自动补齐BDMV子文件夹"), this), "ckForceBDMVFolder");
  ckForceBDMVFolder->setChecked(true);
  layout->AddControl(ckForceBDMVFolder, QRect(591, 38, 143, 17), TopRight);

  ckSpaceToDot = Named(new QCheckBox(tr("ISO文件名中的空格用.替换"), this), "ckSpaceToDot");
  layout->AddControl(ckSpaceToDot, QRect(745, 38, 160, 17), TopRight);

  // The options' second line, under the first two; the grid gives up the room.
  ckVerifyAfterWrite = Named(new QCheckBox(tr("写入后校验"), this), "ckVerifyAfterWrite");
  layout->AddControl(ckVerifyAfterWrite, QRect(591, 62, 143, 17), TopRight);
  ckVolumeNameFromMovie =
      Named(new QCheckBox(tr("卷标取自电影名称"), this), "ckVolumeNameFromMovie");
  layout->AddControl(ckVolumeNameFromMovie, QRect(745, 62, 160, 17), TopRight);

  CreateOptionControls(layout);

  ggBDMVFolders = Named(new TFolderGrid(ColumnCount, this), "ggBDMVFolders");
  layout->AddControl(ggBDMVFolders, QRect(16, 86, 889, 450), TopLeft | TAnchor::Right | TAnchor::Bottom);

  // The whole list's progress, between the grid and the buttons.
  pbTotal = Named(new QProgressBar(this), "pbTotal");
  pbTotal->setRange(0, 1000);
  pbTotal->setValue(0);
  layout->AddControl(pbTotal, QRect(16, 542, 180, 21), BottomLeft);
  lblTotal = Named(new QLabel(this), "lblTotal");
  layout->AddControl(lblTotal, QRect(204, 542, 701, 21), BottomLeft | TAnchor::Right);

  lblSearch = Named(new QLabel(ggBDMVFolders), "lblSearch");
  lblSearch->setAutoFillBackground(true);
  lblSearch->setBackgroundRole(QPalette::ToolTipBase);
  lblSearch->setForegroundRole(QPalette::ToolTipText);
  lblSearch->setContentsMargins(Scaled(4), Scaled(2), Scaled(4), Scaled(2));
  lblSearch->hide();
  FSearchTimer = new QTimer(this);
  FSearchTimer->setInterval(SearchShowIntervalMs);
  connect(FSearchTimer, &QTimer::timeout, this, &TOstrailForm::ShowSearchProgress);

  const auto addButton = [&](const char *AName, QAction *AAction, const QRect &ARect, TAnchors AAnchors) {
    auto *button = Named(new QPushButton(this), AName);
    LinkButtonToAction(button, AAction);
    layout->AddControl(button, ARect, AAnchors);
    return button;
  };
  btnAddBDMVFolders = addButton("btnAddBDMVFolders", acAddBDMVFolders, QRect(15, 571, 120, 25), BottomLeft);
  btnRemoveBDMVFolders =
      addButton("btnRemoveBDMVFolders", acRemoveBDMVFolders, QRect(142, 571, 120, 25), BottomLeft);
  btnClearBDMVFolders = addButton("btnClearBDMVFolders", acClearBDMVFolders, QRect(269, 571, 120, 25), BottomLeft);
  btnStart = addButton("btnStart", acStart, QRect(465, 571, 97, 25), BottomLeft);
  btnStop = addButton("btnStop", acStop, QRect(568, 571, 97, 25), BottomLeft);
  Button1 = addButton("Button1", acAbout, QRect(749, 571, 75, 25), BottomRight);

  btnExit = Named(new QPushButton(tr("退出(&X)"), this), "btnExit");
  LinkButtonToAction(btnExit, acExit, true);
  layout->AddControl(btnExit, QRect(830, 571, 75, 25), BottomRight);
}

// The options of the run that came after the first two lines' worth: the
// second line's left part, under the output folder.
void TOstrailForm::CreateOptionControls(TAnchorLayout *ALayout)
{
  ckKeepGoing = Named(new QCheckBox(tr("出错时继续下一部"), this), "ckKeepGoing");
  ALayout->AddControl(ckKeepGoing, QRect(16, 62, 124, 17), TopLeft);
  ckSkipExisting = Named(new QCheckBox(tr("跳过已是最新的ISO"), this), "ckSkipExisting");
  ALayout->AddControl(ckSkipExisting, QRect(146, 62, 130, 17), TopLeft);

  lblMaxImageSize = Named(new QLabel(tr("ISO大小上限："), this), "lblMaxImageSize");
  ALayout->AddControl(lblMaxImageSize, QRect(290, 64, 76, 13), TopLeft);
  cbMaxImageSize = Named(new QComboBox(this), "cbMaxImageSize");
  cbMaxImageSize->setEditable(true);
  cbMaxImageSize->setInsertPolicy(QComboBox::NoInsert);
  cbMaxImageSize->addItem(tr(NoLimitText));
  for (const TDisc &disc : Discs())
    cbMaxImageSize->addItem(QString::fromLatin1(disc.Name));
  lblMaxImageSize->setBuddy(cbMaxImageSize);
  ALayout->AddControl(cbMaxImageSize, QRect(368, 60, 90, 21), TopLeft);
  // A limit that changes shows at once which movies it leaves out; so does
  // completion, which adds folders to an image.
  connect(cbMaxImageSize, &QComboBox::currentTextChanged, this, [this] {
    if (FBatch)
      FBatch->PlanSizes();
  });
  connect(ckForceBDMVFolder, &QCheckBox::toggled, this, [this] {
    if (FBatch)
      FBatch->PlanSizes();
  });
}

void TOstrailForm::CreatePopupMenu()
{
  pmFolders = Named(new QMenu(this), "pmFolders");
  pmFolders->addAction(acAddBDMVFolders);
  pmFolders->addAction(acRemoveBDMVFolders);
  pmFolders->addAction(acClearBDMVFolders);
  pmFolders->addSeparator();
  pmFolders->addAction(acStart);
  pmFolders->addAction(acStop);
  pmFolders->addSeparator();
  pmFolders->addAction(acSelectAll);
}

namespace {

// Every header and the done column's texts are shown whole in whatever
// language and font the desktop gives: a column too narrow for them is
// widened, and the name column, the widest by far, gives up the room.
int ColumnWidth(const TFolderGrid &AGrid, int ACol, const QString &AHeader)
{
  int width = std::max(Scaled(GridColumns[ACol].Width), AGrid.HeaderWidthToShow(AHeader));
  if (ACol == ColDone)
    for (const QString &text : WidestDoneTexts())
      width = std::max(width, AGrid.WidthToShow(text));
  return width;
}

} // namespace

void TOstrailForm::SetUpGrid()
{
  int widened = 0;
  for (int col = 0; col < ColumnCount; ++col) {
    const QString header = tr(GridColumns[col].Header);
    ggBDMVFolders->SetCells(col, 0, header);
    ggBDMVFolders->SetCellAlignment(col, 0, GridColumns[col].Alignment);
    if (col == 0 || col == ColName)
      ggBDMVFolders->SetColWidth(col, Scaled(GridColumns[col].Width));
    else {
      const int width = ColumnWidth(*ggBDMVFolders, col, header);
      widened += width - Scaled(GridColumns[col].Width);
      ggBDMVFolders->SetColWidth(col, width);
    }
  }
  const QString nameHeader = tr(GridColumns[ColName].Header);
  ggBDMVFolders->SetColWidth(ColName, std::max(Scaled(GridColumns[ColName].Width) - widened,
                                               ggBDMVFolders->HeaderWidthToShow(nameHeader)));
  ggBDMVFolders->SetRowHeight(Scaled(GridRowHeight));
  ggBDMVFolders->SetPopupMenu(pmFolders);
}

void TOstrailForm::SetUpKeyboard()
{
  auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] { RunGuarded(this, [this] { PressCancelButton(); }); });
  // Shortcuts are looked at before the focused control: no control may
  // claim Escape or Ctrl+A for itself (a line edit would take both).
  for (QWidget *control : findChildren<QWidget *>())
    control->installEventFilter(this);

  const QWidget *tabOrder[] = {btnSelISOPath, edtISOPath, ckForceBDMVFolder, ckSpaceToDot, ckVerifyAfterWrite,
                               ckVolumeNameFromMovie, ckKeepGoing, ckSkipExisting, cbMaxImageSize,
                               ggBDMVFolders, btnAddBDMVFolders, btnRemoveBDMVFolders,
                               btnClearBDMVFolders, btnStart,
                               btnStop, btnExit, Button1};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i)
    setTabOrder(const_cast<QWidget *>(tabOrder[i - 1]), const_cast<QWidget *>(tabOrder[i]));
  btnSelISOPath->setFocus();
}

void TOstrailForm::FormCreate()
{
  acStop->setEnabled(false);
  ggBDMVFolders->SetRowCount(1);
  ShowRunProgress(TRunProgress{});
  // Folders dropped on the grid go to the batch; the grid's own handling of
  // everything else stays as it is.
  ggBDMVFolders->viewport()->setAcceptDrops(true);
}

// move() places the window's frame, which is not known before the window
// manager has framed it: the title bar is estimated from the style here, and
// the position corrected with the real frame when the window is first
// restored from its maximised start.
void TOstrailForm::PlaceRestoredWindow()
{
  const QSize size(Scaled(DesignSize.width()), Scaled(DesignSize.height()));
  resize(size);
  const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  CentreFrame(size + QSize(0, titleBar));
}

void TOstrailForm::CentreFrame(const QSize &AFrameSize)
{
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(std::max(area.left(), area.left() + (area.width() - AFrameSize.width()) / 2),
         std::max(area.top(), area.top() + (area.height() - AFrameSize.height()) / 2));
  }
}

void TOstrailForm::changeEvent(QEvent *AEvent)
{
  QWidget::changeEvent(AEvent);
  if (AEvent->type() != QEvent::WindowStateChange || FRestoredPlaced)
    return;
  const auto *change = static_cast<QWindowStateChangeEvent *>(AEvent);
  if (!change->oldState().testFlag(Qt::WindowMaximized) || windowState() != Qt::WindowNoState)
    return;
  FRestoredPlaced = true;
  // After the window manager has put the restored frame in place.
  QTimer::singleShot(100, this, [this] {
    if (windowState() == Qt::WindowNoState && frameGeometry().size() != size())
      CentreFrame(frameGeometry().size());
  });
}

void TOstrailForm::Initialize(TSettingsStore *AIniFile, const QString &ACaption)
{
  FAppTitle = ACaption;
  FIniFile = AIniFile;
  FOwnIniFile = AIniFile == nullptr;
  if (!FOwnIniFile) {
    setWindowTitle(FAppTitle);
    acAbout->setVisible(false);
  } else {
    FOwnedIniFile = std::make_unique<TSettingsStore>();
    FIniFile = FOwnedIniFile.get();
    setWindowTitle(QStringLiteral("%1 V%2").arg(FAppTitle, GetVersionText()));
  }
  edtISOPath->setText(FIniFile->ReadString(SettingsSection, SettingISOPath, QString()));
  ckForceBDMVFolder->setChecked(FIniFile->ReadBool(SettingsSection, SettingForceBDMVFolder, true));
  ckSpaceToDot->setChecked(FIniFile->ReadBool(SettingsSection, SettingSpaceToDot, false));
  ckVerifyAfterWrite->setChecked(FIniFile->ReadBool(SettingsSection, SettingVerifyAfterWrite, false));
  ckVolumeNameFromMovie->setChecked(FIniFile->ReadBool(SettingsSection, SettingVolumeNameFromMovie, false));
  ckKeepGoing->setChecked(FIniFile->ReadBool(SettingsSection, SettingKeepGoing, false));
  ckSkipExisting->setChecked(FIniFile->ReadBool(SettingsSection, SettingSkipExisting, false));
  ReadMaxImageSize(FIniFile->ReadString(SettingsSection, SettingMaxImageSize, QString()));
}

void TOstrailForm::ReadMaxImageSize(const QString &AStored)
{
  const QString stored = TrimControl(AStored);
  if (stored.isEmpty())
    cbMaxImageSize->setCurrentIndex(0);
  else
    cbMaxImageSize->setCurrentText(stored);
}

QString TOstrailForm::StoredMaxImageSize() const
{
  const QString text = TrimControl(cbMaxImageSize->currentText());
  return text == cbMaxImageSize->itemText(0) ? QString() : text;
}

void TOstrailForm::FormDestroy()
{
  // The own store is freed on leaving, also when writing it fails; a
  // caller's store is written to disk but stays open: it is the caller's.
  const std::unique_ptr<TSettingsStore> ownStore = std::move(FOwnedIniFile);
  TSettingsStore *store = std::exchange(FIniFile, nullptr);
  if (store != nullptr) {
    store->WriteString(SettingsSection, SettingISOPath, TrimControl(edtISOPath->text()));
    store->WriteBool(SettingsSection, SettingForceBDMVFolder, ckForceBDMVFolder->isChecked());
    store->WriteBool(SettingsSection, SettingSpaceToDot, ckSpaceToDot->isChecked());
    store->WriteBool(SettingsSection, SettingVerifyAfterWrite, ckVerifyAfterWrite->isChecked());
    store->WriteBool(SettingsSection, SettingVolumeNameFromMovie, ckVolumeNameFromMovie->isChecked());
    store->WriteBool(SettingsSection, SettingKeepGoing, ckKeepGoing->isChecked());
    store->WriteBool(SettingsSection, SettingSkipExisting, ckSkipExisting->isChecked());
    store->WriteString(SettingsSection, SettingMaxImageSize, StoredMaxImageSize());
  }
  FBatch.reset();
  if (store != nullptr)
    store->Flush();
}

void TOstrailForm::Execute(TSettingsStore *AIniFile, const QString &ACaption)
{
  const auto form = std::make_unique<TOstrailForm>();
  form->Initialize(AIniFile, ACaption);
  form->ShowModal();
}

void TOstrailForm::ShowModal()
{
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  connect(this, &TOstrailForm::Closed, &loop, &QEventLoop::quit);
  show(); // maximised, as the window always opens
  loop.exec();
}

void TOstrailForm::alMainUpdate()
{
  if (!FBatch)
    return;
  acStart->setEnabled(!edtISOPath->text().isEmpty() && FBatch->BDMVFolders().Count() > 0 && !FStarted &&
                      !FBatch->IsSearching());
}

void TOstrailForm::Terminate()
{
  FTerminating = true;
  // Innermost first; each box's own loop ends once this handler returns.
  for (int boxes = 0; boxes < 16; ++boxes) {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == this)
      break;
    if (auto *dialog = qobject_cast<QDialog *>(modal))
      dialog->done(QDialog::Rejected);
    else
      modal->close();
  }
  if (FStarted) {
    FBatch->acStopExecute();
    FCloseRequested = true;
    return;
  }
  close();
}

void TOstrailForm::SetBusy(bool ABusy)
{
  FStarted = ABusy;
  acStart->setEnabled(!ABusy);
  acStop->setEnabled(ABusy);
  for (QAction *action : {acExit, acSelectAll, acAddBDMVFolders, acRemoveBDMVFolders, acClearBDMVFolders,
                          acSelISOPath})
    action->setEnabled(!ABusy);
  ckForceBDMVFolder->setEnabled(!ABusy);
  // The run names every image when it starts.
  ckSpaceToDot->setEnabled(!ABusy);
  // Asked once per run, when the builder is made; the label once per movie,
  // which would give one batch labels of both kinds.
  for (QWidget *option : {static_cast<QWidget *>(ckVerifyAfterWrite), static_cast<QWidget *>(ckVolumeNameFromMovie),
                          static_cast<QWidget *>(ckKeepGoing), static_cast<QWidget *>(ckSkipExisting),
                          static_cast<QWidget *>(cbMaxImageSize)})
    option->setEnabled(!ABusy);
  if (!ABusy && FBatch && FBatch->BDMVFolders().Count() > 0)
    AttendRunEnd();
}

// A run that ends while the user looks elsewhere: the taskbar entry asks for
// attention and, where the desktop offers it, a notification says so.
void TOstrailForm::AttendRunEnd()
{
  if (FTerminating || isActiveWindow())
    return;
  const TRunProgress progress = FBatch->RunProgress();
  QString body = tr(RunEndedBodyText).arg(progress.MoviesDone).arg(progress.MoviesTotal);
  if (progress.MoviesFailed > 0)
    body += tr(FailedTotalText).arg(progress.MoviesFailed);
  QApplication::alert(this);
  NotifyDesktop(tr(RunEndedText), body);
}

void TOstrailForm::SetSearching(bool ASearching)
{
  // Runs and searches never overlap: drops during a run wait for its end.
  acStop->setEnabled(ASearching || FStarted);
  for (QAction *action : {acRemoveBDMVFolders, acClearBDMVFolders})
    action->setEnabled(!ASearching && !FStarted);
  alMainUpdate();
  if (ASearching) {
    ShowSearchProgress();
    lblSearch->show();
    FSearchTimer->start();
  } else {
    FSearchTimer->stop();
    lblSearch->hide();
  }
}

void TOstrailForm::ShowSearchProgress()
{
  const QRect area = ggBDMVFolders->viewport()->geometry();
  const TFolderSearchWorker::TProgress progress = FBatch->SearchProgress();
  const QString found = tr(FoundText, nullptr, static_cast<int>(progress.Found));
  const QFontMetrics metrics(lblSearch->font());
  const QMargins margins = lblSearch->contentsMargins();
  const int room = area.width() - margins.left() - margins.right() - metrics.horizontalAdvance(tr(SearchingText).arg(QString()) + found);
  lblSearch->setText(tr(SearchingText).arg(metrics.elidedText(progress.Folder, Qt::ElideMiddle, std::max(room, 0))) + found);
  const int height = lblSearch->sizeHint().height();
  lblSearch->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
  lblSearch->raise();
}

void TOstrailForm::ProcessEvents()
{
  // The window's own event loop runs throughout a run (the images are
  // written on a worker thread), so there is nothing to pump here.
}

void TOstrailForm::ShowEndMessage(const QString &AText, const QString &ACaption)
{
  if (FTerminating)
    return;
  QMessageBox box(QMessageBox::Information, ACaption, AText, QMessageBox::Ok, this);
  KeepCaptionReadable(box);
  box.exec();
}

void TOstrailForm::SetWaitCursor(bool AWait)
{
  if (AWait)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

bool TOstrailForm::ForceBDMVFolder() const
{
  return ckForceBDMVFolder->isChecked();
}

bool TOstrailForm::SpaceToDot() const
{
  return ckSpaceToDot->isChecked();
}

bool TOstrailForm::VerifyAfterWrite() const
{
  return ckVerifyAfterWrite->isChecked();
}

QString TOstrailForm::ISOPathText() const
{
  return edtISOPath->text();
}

bool TOstrailForm::VolumeNameFromMovie() const
{
  return ckVolumeNameFromMovie->isChecked();
}

void TOstrailForm::ShowJobWarnings(int ARow, const QStringList &AWarnings)
{
  ggBDMVFolders->SetRowWarning(ARow, AWarnings.join(u'\n'));
}

void TOstrailForm::ShowJobStart(int ARow, const QString &)
{
  ggBDMVFolders->SetCellNote(ColDone, ARow, QString(), false);
}

void TOstrailForm::ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage)
{
  if (AEnd == TJobEnd::Failed)
    ggBDMVFolders->SetCellNote(ColDone, ARow, AMessage, true);
}

void TOstrailForm::ShowSizeWarning(int ARow, const QString &AWarning)
{
  ggBDMVFolders->SetCellNote(ColDisc, ARow, AWarning, true);
}

namespace {

QString GiBText(std::int64_t ABytes, const QLocale &ALocale)
{
  return ALocale.toString(static_cast<double>(ABytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2);
}

} // namespace

void TOstrailForm::ShowRunProgress(const TRunProgress &AProgress)
{
  const QLocale locale;
  QString total = GiBText(AProgress.BytesTotal, locale);
  if (AProgress.BytesTotalPartial)
    total = tr(AtLeastText).arg(total);
  QString text;
  if (AProgress.Running)
    text = tr(RunningTotalText)
               .arg(AProgress.MoviesDone)
               .arg(AProgress.MoviesTotal)
               .arg(GiBText(AProgress.BytesDone, locale), total,
                    AProgress.BytesPerSecond
                        ? locale.toString(*AProgress.BytesPerSecond / (1024.0 * 1024.0), 'f', 2)
                        : QStringLiteral("-"),
                    AProgress.SecondsLeft ? DurationText(*AProgress.SecondsLeft) : QStringLiteral("-"));
  else
    text = tr(IdleTotalText).arg(AProgress.MoviesTotal).arg(total).arg(AProgress.MoviesDone);
  if (AProgress.MoviesFailed > 0)
    text += tr(FailedTotalText).arg(AProgress.MoviesFailed);
  if (AProgress.MoviesSkipped > 0)
    text += tr(SkippedTotalText).arg(AProgress.MoviesSkipped);
  lblTotal->setText(text);
  pbTotal->setValue(AProgress.BytesTotal > 0 ? static_cast<int>(std::min<std::int64_t>(
                                                   AProgress.BytesDone * 1000 / AProgress.BytesTotal, 1000))
                                             : 0);
}

bool TOstrailForm::SkipExisting() const
{
  return ckSkipExisting->isChecked();
}

bool TOstrailForm::MaxImageSizeValid() const
{
  const QString text = StoredMaxImageSize();
  return text.isEmpty() || ParseSizeLimit(text.toStdString()).has_value();
}

std::optional<std::uint64_t> TOstrailForm::MaxImageSize() const
{
  const QString text = StoredMaxImageSize();
  if (text.isEmpty())
    return std::nullopt;
  return ParseSizeLimit(text.toStdString());
}

void TOstrailForm::closeEvent(QCloseEvent *AEvent)
{
  // The run owns the thread: it finishes its rows and its end message first.
  if (FStarted) {
    FCloseRequested = true;
    AEvent->ignore();
    return;
  }
  // A search has nothing to finish: it ends with the window.
  FBatch->StopSearch();
  AEvent->accept();
  emit Closed();
}

bool TOstrailForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
  switch (AEvent->type()) {
  case QEvent::ShortcutOverride:
    // Left unaccepted, the key goes to the window's shortcuts.
    if (IsWindowKey(static_cast<QKeyEvent *>(AEvent)))
      return true;
    break;
  case QEvent::KeyPress:
    // Ctrl+A reaches a control only while Select All is disabled: it does nothing then.
    if (IsWindowKey(static_cast<QKeyEvent *>(AEvent)) && static_cast<QKeyEvent *>(AEvent)->key() == Qt::Key_A)
      return true;
    break;
  case QEvent::DragEnter:
  case QEvent::DragMove:
  case QEvent::Drop:
    if (AWatched == ggBDMVFolders->viewport())
      return HandleGridDrop(AEvent);
    break;
  default:
    break;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

bool TOstrailForm::HandleGridDrop(QEvent *AEvent)
{
  auto *drop = static_cast<QDropEvent *>(AEvent);
  if (!HasLocalFile(drop->mimeData())) {
    drop->ignore();
    return true;
  }
  drop->acceptProposedAction();
  if (AEvent->type() != QEvent::Drop)
    return true;
  QStringList paths;
  for (const QUrl &url : drop->mimeData()->urls())
    if (url.isLocalFile())
      paths.append(LocalPath(url));
  // Files among the paths cannot be searched and add nothing; during a run
  // the batch takes the folders in when the run has ended.
  RunGuarded(this, [this, &paths] { FBatch->DropFolders(paths); });
  return true;
}

void TOstrailForm::AddFolders(const QStringList &APaths)
{
  RunGuarded(this, [this, &APaths] { FBatch->DropFolders(APaths); });
}

void TOstrailForm::ExecuteAction(QAction *AAction, THandler AHandler)
{
  // A button may still show a state from before the last change: the rule
  // decides now, so Start never runs while it fails.
  alMainUpdate();
  if (AAction->isEnabled()) {
    try {
      (this->*AHandler)();
    } catch (...) {
      if (!FTerminating)
        ShowException(this, std::current_exception());
    }
  }
  CloseIfRequested();
}

void TOstrailForm::CloseIfRequested()
{
  if (FCloseRequested && !FStarted) {
    FCloseRequested = false;
    close();
  }
}

void TOstrailForm::PressCancelButton()
{
  for (QPushButton *button : {btnExit, Button1})
    if (button->isVisibleTo(this) && button->isEnabled()) {
      button->click();
      return;
    }
}

void TOstrailForm::acStartExecute()
{
  // A limit nobody can read must not pass for none.
  if (!MaxImageSizeValid())
    throw std::runtime_error(tr(BadLimitText).arg(TrimControl(cbMaxImageSize->currentText())).toStdString());
  FBatch->SetKeepGoing(ckKeepGoing->isChecked());
  FBatch->acStartExecute();
}

void TOstrailForm::acStopExecute()
{
  FBatch->acStopExecute();
}

void TOstrailForm::acExitExecute()
{
  close();
}

void TOstrailForm::acSelISOPathExecute()
{
  if (const std::optional<QString> chosen = PickFolder(this, tr(ISOPathPrompt), TrimControl(edtISOPath->text())))
    edtISOPath->setText(TrimControl(*chosen));
}

void TOstrailForm::acAddBDMVFoldersExecute()
{
  if (const std::optional<QString> chosen = PickFolder(this, tr(BDMVFolderPrompt), QString()))
    FBatch->AddBDMVFolders(*chosen);
}

void TOstrailForm::acRemoveBDMVFoldersExecute()
{
  FBatch->acRemoveBDMVFoldersExecute();
}

void TOstrailForm::acClearBDMVFoldersExecute()
{
  FBatch->acClearBDMVFoldersExecute();
}

void TOstrailForm::acSelectAllExecute()
{
  ggBDMVFolders->SelectRows(1, ggBDMVFolders->RowCount() - 1);
  ggBDMVFolders->Repaint();
}

void TOstrailForm::acAboutExecute()
{
  TAboutForm::Execute(FAppTitle, this);
}
