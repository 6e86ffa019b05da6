// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs folder searches on a thread of its own, so that the window keeps
// answering while a search walks a large tree (`/`, a NAS share). The
// thread that calls Start (the owner, the window's UI thread) gets the
// result through its Qt event loop; meanwhile it may read the progress at
// any time, and Stop ends the search at the next folder entry. One search at
// a time; the object waits for a search still running when destroyed (after
// a Stop that is a matter of one entry).

#include "batch/FolderSearch.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

class TFolderSearchWorker {
public:
  struct TProgress {
    QString Folder; // the folder being searched
    qsizetype Found = 0; // movie folders found so far by this search
  };
  // Runs on the owner with the movie folders found at or below the paths, in
  // the order found, each once; a stopped search gives what it had found.
  using TDoneHandler = std::function<void(const QStringList &AFound)>;

  // ALocale decides which paths are one entry, as for the batch list.
  explicit TFolderSearchWorker(const QLocale &ALocale);
  ~TFolderSearchWorker();
  TFolderSearchWorker(const TFolderSearchWorker &) = delete;
  TFolderSearchWorker &operator=(const TFolderSearchWorker &) = delete;

  // Needs a QCoreApplication; must not be called while IsRunning.
  void Start(const QStringList &APaths, TDoneHandler ADone);
  void Stop() { FStop = true; }
  // True from Start until ADone has been called (or the search stopped and
  // its result is on its way).
  bool IsRunning() const { return FRunning; }
  TProgress Progress() const;

private:
  void Run(const QStringList &APaths, unsigned AGeneration);
  void Join();

  QLocale FLocale;
  std::unique_ptr<QObject> FOwner; // delivers ADone on the owner's thread
  TDoneHandler FOnDone;
  std::thread FThread;
  std::atomic<bool> FStop = false;
  bool FRunning = false;
  // Tells a stopped search's late result from the current search's.
  unsigned FGeneration = 0;
  mutable std::mutex FMutex;
  TProgress FProgress;
};
