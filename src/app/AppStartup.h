#pragma once

// Start-up of the window program, around the single-instance guard.
//
//   int main(int argc, char **argv)
//   {
//     QApplication application(argc, argv);
//     return RunApp(QCoreApplication::applicationFilePath(), [] {
//       auto form = std::make_unique<TOstrailForm>();
//       form->Initialize(nullptr, QStringLiteral("批量Ostrail工具"));
//       form->show();
//       return form;
//     });
//   }
//
// The QApplication has to exist before the guard: the guard's socket is
// served by the application's event loop, the warning is a widget, and the
// executable's path comes from the application object.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

inline const QString TextAlreadyRunning = QStringLiteral("批量Ostrail已经运行");

// Creates and initialises the main window; RunApp shows it if it is not
// shown yet.
using TMainWindowFactory = std::function<std::unique_ptr<QWidget>()>;

// With a QApplication in place: when another process of this user runs
// AExecutablePath, brings it forward, shows "批量Ostrail已经运行" and returns 0
// without calling ACreateMainWindow. Otherwise holds the instance name, makes
// the main window, runs the event loop until it closes, frees the guard and
// only then destroys the window (whose destruction saves the settings), and
// returns the loop's exit code. An exception from ACreateMainWindow or the
// loop passes on to the caller, the guard freed and the window destroyed in
// the same order.
int RunApp(const QString &AExecutablePath, const TMainWindowFactory &ACreateMainWindow);
