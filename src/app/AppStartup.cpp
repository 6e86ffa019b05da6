#include "app/AppStartup.h"

#include "app/AppInstance.h"
#include "app/AppRestorer.h"
#include "app/Warning.h"

#include <QApplication>

#include <stdexcept>

namespace {

// Lets the desktop match the windows to ostrail.desktop (name and icon).
constexpr auto DesktopFileName = "ostrail";

// Frees the guard on every way out of the run, the exceptional ones included.
class TGuardRelease {
public:
  TGuardRelease() = default;
  TGuardRelease(const TGuardRelease &) = delete;
  TGuardRelease &operator=(const TGuardRelease &) = delete;
  ~TGuardRelease() { GAppInstance.reset(); }
};

} // namespace

int RunApp(const QString &AExecutablePath, const TMainWindowFactory &ACreateMainWindow)
{
  if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
    throw std::logic_error("RunApp needs a QApplication");
  if (QGuiApplication::desktopFileName().isEmpty())
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));

  TAppRestorer restorer;
  if (TAppInstance::CheckRunning(AExecutablePath)) {
    ShowWarning(TextAlreadyRunning);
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
  return QApplication::exec();
}
