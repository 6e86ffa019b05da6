// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a second start's activation request does to the running program:
// restore its minimised windows, then bring forward the window the user
// worked in last (the main window, or a dialog open over it), unless that
// window has been hidden or disabled since.
//
// Qt only reports the active window while the program has the focus, so the
// last one is remembered as activation moves; create this before any window.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QWindow;

class TAppRestorer : public QObject {
  Q_OBJECT

public:
  TAppRestorer();

  void RestoreApp();
  QWidget *LastActiveWindow() const { return FLastActive; }

private:
  void RememberActiveWindow(QWindow *AWindow);

  QPointer<QWidget> FLastActive;
};
