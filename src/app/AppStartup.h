// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// What a second start says ("批量Ostrail已经运行"), in the window's language.
QString AlreadyRunningText();

// Creates and initialises the main window; RunApp shows it if it is not
// shown yet.
using TMainWindowFactory = std::function<std::unique_ptr<QWidget>()>;
// Adds folders to the main window as a drop on its list does.
using TFolderReceiver = std::function<void(QWidget &AMainWindow, const QStringList &AFolders)>;

// With a QApplication in place: when another process of this user runs
// AExecutablePath, hands it AFolders (absolute paths, as bytes), brings it
// forward and returns 0 without calling ACreateMainWindow; it shows
// "批量Ostrail已经运行" first unless the other process took folders. Otherwise
// holds the instance name, makes the main window, hands it AFolders through
// AAddFolders (as it does with the folders later starts send), runs the
// event loop until it closes, frees the guard and
// only then destroys the window (whose destruction saves the settings), and
// returns the loop's exit code. An exception from ACreateMainWindow or the
// loop passes on to the caller, the guard freed and the window destroyed in
// the same order.
int RunApp(const QString &AExecutablePath, const TMainWindowFactory &ACreateMainWindow,
           const std::vector<QByteArray> &AFolders = {}, const TFolderReceiver &AAddFolders = {});
