#include "app/AppStartup.h"

#include "app/AppInstance.h"
#include "app/AppRestorer.h"
#include "app/Warning.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

// Lets the desktop match the windows to ostrail.desktop (name and icon).
constexpr auto DesktopFileName = "ostrail";

int ShowStartupError(const std::exception &AError)
{
  std::fprintf(stderr, "ostrail: %s\n", AError.what());
  QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), QString::fromUtf8(AError.what()));
  return 1;
}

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
  if (GAppInstance)
    GAppInstance->SetRestoreHandler([&restorer] { restorer.RestoreApp(); });

  std::unique_ptr<QWidget> mainWindow;
  try {
    mainWindow = ACreateMainWindow();
    if (!mainWindow)
      throw std::runtime_error("the main window could not be created");
  } catch (const std::exception &error) {
    GAppInstance.reset();
    return ShowStartupError(error);
  }
  if (!mainWindow->isVisible())
    mainWindow->show();
  const int exitCode = QApplication::exec();
  // The instance name is free again a moment before the window's destruction
  // writes the settings.
  GAppInstance.reset();
  mainWindow.reset();
  return exitCode;
}
