// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderPicker.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QFileSystemModel>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include "ui/UiMetrics.h"

#include <algorithm>
#include <numeric>

namespace {

// Qt's own folder dialog (not the desktop's) is used, as only it can be
// stripped of the path field and the new-folder button; these are the
// object names of its parts.
void HideDialogPart(QFileDialog &ADialog, const char *AName)
{
  if (auto *part = ADialog.findChild<QWidget *>(QLatin1String(AName)))
    part->hide();
}

void ShowInitialFolder(QFileDialog &ADialog, const QString &AInitialFolder)
{
  const QFileInfo initial(AInitialFolder);
  if (AInitialFolder.isEmpty() || !initial.isDir()) {
    ADialog.setDirectory(QDir::home());
    return;
  }
  const QString folder = QDir::cleanPath(initial.absoluteFilePath());
  if (folder == QDir::rootPath()) {
    ADialog.setDirectory(folder);
    return;
  }
  // Selected in its parent, so that OK takes it and the user sees its neighbours.
  ADialog.setDirectory(QFileInfo(folder).absolutePath());
  ADialog.selectFile(QFileInfo(folder).fileName());
}

// Brings the selected folder to the middle of whichever view shows it.
void RevealSelection(QFileDialog &ADialog)
{
  for (const char *name : {"listView", "treeView"}) {
    auto *view = ADialog.findChild<QAbstractItemView *>(QLatin1String(name));
    if (view == nullptr || view->selectionModel() == nullptr)
      continue;
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    if (!rows.isEmpty())
      view->scrollTo(rows.first(), QAbstractItemView::PositionAtCenter);
  }
}

// The folder model reads in the background and sorts what it has read a
// moment later; the dialog selects the initial folder once its parent has
// been read, and a view not yet shown has no size to scroll in. So the
// selection is brought into view after each of these, whichever comes last:
// the folder read, the rows sorted, the dialog shown. The date column gets
// the room its dates need.
void RevealInitialFolderWhenRead(QFileDialog &ADialog)
{
  auto *model = ADialog.findChild<QFileSystemModel *>();
  if (model == nullptr)
    return;
  const auto reveal = [&ADialog] { QTimer::singleShot(0, &ADialog, [&ADialog] { RevealSelection(ADialog); }); };
  QObject::connect(model, &QFileSystemModel::layoutChanged, &ADialog, reveal);
  QObject::connect(model, &QFileSystemModel::directoryLoaded, &ADialog, [&ADialog, reveal] {
    reveal();
    QTimer::singleShot(0, &ADialog, [&ADialog] {
      if (auto *tree = ADialog.findChild<QTreeView *>(QStringLiteral("treeView")))
        tree->resizeColumnToContents(3);
    });
  });
}

// The type column in the language of Qt's own texts. Qt 6 asks for
// "Folder" in a context its shipped translations (qt6-translations-l10n
// 6.4) do not yet hold; the same word is translated in the folder dialog's
// own context, which is used then.
class TFolderTypeProvider : public QFileIconProvider {
public:
  QString type(const QFileInfo &AInfo) const override
  {
    const QString type = QFileIconProvider::type(AInfo);
    if (!AInfo.isDir() || type != QLatin1String("Folder"))
      return type;
    // Qt's text, in Qt's translations: kept out of the program's own (lupdate
    // takes only literal contexts).
    static const char *const FileDialogContext = "QFileDialog";
    return QCoreApplication::translate(FileDialogContext, "Folder");
  }
};

// Qt's default size cuts the sidebar's labels and the date column short.
void MakeRoom(QFileDialog &ADialog)
{
  ADialog.resize(std::max(ADialog.width(), Scaled(760)), std::max(ADialog.height(), Scaled(460)));
  auto *sidebar = ADialog.findChild<QAbstractItemView *>(QStringLiteral("sidebar"));
  auto *splitter = ADialog.findChild<QSplitter *>(QStringLiteral("splitter"));
  if (sidebar == nullptr || splitter == nullptr || splitter->count() < 2)
    return;
  const int sidebarWidth = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() +
                           sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + Scaled(8);
  const QList<int> sizes = splitter->sizes();
  const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
  splitter->setSizes({sidebarWidth, std::max(1, total - sidebarWidth)});
}

void CentreOnScreenOf(QWidget &ADialog, const QWidget *AOwner)
{
  const QScreen *screen = AOwner != nullptr ? AOwner->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  const QRect area = screen->geometry();
  const QSize size = ADialog.frameGeometry().size(); // the whole window, title bar included
  ADialog.move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

// Centres the dialog as soon as it is shown, when its size is final.
class TCentreOnShow : public QObject {
public:
  TCentreOnShow(QWidget &ADialog, const QWidget *AOwner) : QObject(&ADialog), FOwner(AOwner)
  {
    ADialog.installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override
  {
    if (AEvent->type() == QEvent::Show) {
      auto &dialog = *static_cast<QFileDialog *>(AWatched);
      MakeRoom(dialog);
      CentreOnScreenOf(dialog, FOwner);
      QTimer::singleShot(0, &dialog, [&dialog] { RevealSelection(dialog); });
    }
    return false;
  }

private:
  const QWidget *FOwner;
};

} // namespace

std::optional<QString> PickFolder(QWidget *AOwner, const QString &APrompt, const QString &AInitialFolder)
{
  TFolderTypeProvider typeProvider; // outlives the dialog's model
  QFileDialog dialog(AOwner, APrompt);
  dialog.setIconProvider(&typeProvider);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setWindowModality(Qt::ApplicationModal);
  HideDialogPart(dialog, "newFolderButton");
  HideDialogPart(dialog, "fileNameEdit");
  HideDialogPart(dialog, "fileNameLabel");
  HideDialogPart(dialog, "fileTypeCombo");
  HideDialogPart(dialog, "fileTypeLabel");
  ShowInitialFolder(dialog, AInitialFolder);
  RevealInitialFolderWhenRead(dialog);
  new TCentreOnShow(dialog, AOwner);
  if (dialog.exec() != QDialog::Accepted)
    return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty())
    return std::nullopt;
  return QDir::cleanPath(chosen.first());
}
