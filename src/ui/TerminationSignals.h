// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// SIGTERM and SIGHUP (a desktop session ending, `kill`, a closed terminal)
// reach the window as a Qt signal on its own thread: the handler only writes
// a byte to a pipe that the event loop watches, so the window can stop a run
// and close as its close button does, its temporary image file removed,
// instead of dying mid-image. A signal ignored when the program started
// (nohup) stays ignored. One object per process; it restores the previous
// handlers when destroyed.

#include <QObject>

#include <memory>

class QSocketNotifier;

class TTerminationSignals : public QObject {
  Q_OBJECT

public:
  explicit TTerminationSignals(QObject *AParent = nullptr);
  ~TTerminationSignals() override;

signals:
  // Once per signal received.
  void Received(int ASignal);

private:
  void TakeSignals();

  std::unique_ptr<QSocketNotifier> FNotifier;
};

// Once the window has closed cleanly: ends the process by the signal that
// closed it (its default action), so the session or the shell sees that
// signal, as with any program it ends; returns when none came.
void EndByReceivedTerminationSignal();
