// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppStartup.h"

#include "app/AppInstance.h"
#include "app/AppRestorer.h"
#include "app/Warning.h"
#include "batch/NativePath.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <stdexcept>

namespace {

// Lets the desktop match the windows to the menu entry (name and icon): on
// Wayland through the application id, on X11 through this name as well as
// the window class (the program's name, "ostrail"), which the menu entry
// gives as its StartupWMClass.
constexpr auto DesktopFileName = "org.example.ostrail";
// The icon the package installs in the hicolor theme, which panels and task
// switchers show for the window.
constexpr auto ThemeIconName = "ostrail";

// Frees the guard on every way out of the run, the exceptional ones included.
class TGuardRelease {
public:
  TGuardRelease() = default;
  TGuardRelease(const TGuardRelease &) = delete;
  TGuardRelease &operator=(const TGuardRelease &) = delete;
  ~TGuardRelease() { GAppInstance.reset(); }
};

QStringList FolderPaths(const std::vector<QByteArray> &AFolders)
{
  QStringList paths;
  for (const QByteArray &folder : AFolders)
    paths.append(QDir::cleanPath(FromNativePath(folder.toStdString())));
  return paths;
}

} // namespace

QString AlreadyRunningText()
{
  return QCoreApplication::translate("RunApp", "批量Ostrail已经运行");
}

int RunApp(const QString &AExecutablePath, const TMainWindowFactory &ACreateMainWindow,
           const std::vector<QByteArray> &AFolders, const TFolderReceiver &AAddFolders)
{
  if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
    throw std::logic_error("RunApp needs a QApplication");
  if (QGuiApplication::desktopFileName().isEmpty())
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));
  if (QGuiApplication::windowIcon().isNull())
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(ThemeIconName)));

  TAppRestorer restorer;
  bool foldersTaken = false;
  if (TAppInstance::CheckRunning(AExecutablePath, AFolders, foldersTaken)) {
    // Folders the running window took are the answer to this start; without
    // folders, or when they could not be handed over, the user is told.
    if (!foldersTaken)
      ShowWarning(AlreadyRunningText());
    return 0;
  }
  std::unique_ptr<QWidget> mainWindow;
  // Declared after the window, so it goes first: the instance name is free
  // again a moment before the window's destruction writes the settings.
  const TGuardRelease releaseGuard;
  if (GAppInstance)
    GAppInstance->SetRestoreHandler([&restorer] { restorer.RestoreApp(); });

  mainWindow = ACreateMainWindow();
  if (!mainWindow)
    throw std::runtime_error("the main window could not be created");
  if (!mainWindow->isVisible())
    mainWindow->show();
  if (AAddFolders) {
    QWidget *window = mainWindow.get();
    if (GAppInstance)
      GAppInstance->SetFoldersHandler([window, &AAddFolders](const std::vector<QByteArray> &AReceived) {
        AAddFolders(*window, FolderPaths(AReceived));
      });
    if (!AFolders.empty())
      AAddFolders(*window, FolderPaths(AFolders));
  }
  return QApplication::exec();
}
