// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window takes to answer while it searches a large tree (`/`),
// against the same window idle in the same run: a 10 ms timer on the UI
// thread records how late it fires. Prints both and their ratio.
// Usage: ostrail-bench-search-answer FOLDER [SECONDS]

#include "UiLateness.h"
#include "ui/OstrailForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
  if (argc < 2 || argc > 3) {
    std::fputs("usage: ostrail-bench-search-answer FOLDER [SECONDS]\n", stderr);
    return 2;
  }
  const int seconds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 10;
  QApplication app(argc, argv);
  TOstrailForm form;
  form.Initialize(nullptr, QStringLiteral("bench"));
  form.show();

  TLateness idle;
  TLateness searching;
  TLateness *current = &idle;
  QElapsedTimer clock;
  qint64 last = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    current->Add(now - last);
    last = now;
  });
  clock.start();
  probe.start(ProbeMs);
  qint64 stopMs = -1;
  QTimer::singleShot(seconds * 1000, [&] {
    current = &searching;
    form.AddFolders({QString::fromLocal8Bit(argv[1])});
    QTimer::singleShot(seconds * 1000, [&] {
      current = &idle;
      const bool wasSearching = form.Batch().IsSearching();
      const qint64 start = clock.elapsed();
      form.Batch().StopSearch();
      while (form.Batch().IsSearching())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      stopMs = wasSearching ? clock.elapsed() - start : -1;
      app.quit();
    });
  });
  app.exec();
  idle.Print("idle");
  searching.Print("searching");
  std::printf("movies found %lld; search stopped after %lld ms%s\n",
              static_cast<long long>(form.Batch().BDMVFolders().Count()), static_cast<long long>(stopMs),
              stopMs < 0 ? " (it had ended by itself)" : "");
  const double base = std::max<qint64>(1, idle.Percentile(0.99));
  std::printf("ratio searching/idle: p99 %.2f, worst %.2f\n", searching.Percentile(0.99) / base,
              static_cast<double>(searching.Percentile(1.0)) / std::max<qint64>(1, idle.Percentile(1.0)));
  return 0;
}
