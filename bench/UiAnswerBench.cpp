// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window takes to answer while idle and while it writes an
// image: a 10 ms timer on the UI thread records how late it fires. The
// lateness is the longest time an event (a repaint, a click, a desktop's
// ping) waits for the window. Usage: ostrail-bench-ui-answer MOVIE_FOLDER OUTPUT_FOLDER

#include "UiLateness.h"
#include "ui/OstrailForm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
  if (argc != 3) {
    std::fputs("usage: ostrail-bench-ui-answer MOVIE_FOLDER OUTPUT_FOLDER\n", stderr);
    return 2;
  }
  QApplication app(argc, argv);
  TOstrailForm form;
  form.Initialize(nullptr, QStringLiteral("bench"));
  form.show();
  form.Batch().DropFolders({QString::fromLocal8Bit(argv[1])});
  form.edtISOPath->setText(QString::fromLocal8Bit(argv[2]));

  TLateness idle;
  TLateness running;
  TLateness *current = &idle;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    // The end message box belongs to the run: it is closed at once.
    if (QWidget *modal = QApplication::activeModalWidget())
      modal->close();
    current->Add(now - last);
    last = now;
  });
  clock.start();
  probe.start(ProbeMs);
  qint64 runMs = 0;
  QTimer::singleShot(3000, [&] {
    current = &running;
    const qint64 start = clock.elapsed();
    form.acStart->trigger(); // returns when the run has ended
    runMs = clock.elapsed() - start;
    current = &idle;
    QTimer::singleShot(500, &app, &QApplication::quit);
  });
  app.exec();
  std::printf("run took %.1f s\n", runMs / 1000.0);
  idle.Print("idle");
  running.Print("running");
  return 0;
}
