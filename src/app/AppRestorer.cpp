// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppRestorer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>

TAppRestorer::TAppRestorer()
{
  // Qt reports no focus window while another program has the focus, so activation is followed as
  // it moves and the current focus is recorded too.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &TAppRestorer::RememberActiveWindow);
  RememberActiveWindow(QGuiApplication::focusWindow());
}

void TAppRestorer::RestoreApp()
{
  for (QWidget *window : QApplication::topLevelWidgets()) {
    // Only the minimised flag is cleared, so a window that was maximised comes back maximised.
    if (window->isVisible() && window->isMinimized())
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  }
  QWidget *last = FLastActive;
  // The QPointer reads null once the window is destroyed.
  if (!last || !last->isVisible() || !last->isEnabled())
    return;
  last->raise();
  last->activateWindow();
}

void TAppRestorer::RememberActiveWindow(QWindow *AWindow)
{
  // Losing the focus to another program reports no window: keep the last one.
  if (!AWindow)
    return;
  for (QWidget *window : QApplication::topLevelWidgets()) {
    // Popups and tool tips are passed over, so closing a menu keeps its window as the one to bring
    // back.
    if (window->windowHandle() == AWindow && !(window->windowType() == Qt::Popup ||
                                               window->windowType() == Qt::ToolTip)) {
      FLastActive = window;
      return;
    }
  }
}
