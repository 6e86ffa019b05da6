// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/FolderSearchWorker.h"

#include <QMetaObject>
#include <QObject>

TFolderSearchWorker::TFolderSearchWorker(const QLocale &ALocale)
    : FLocale(ALocale), FOwner(std::make_unique<QObject>())
{
}

TFolderSearchWorker::~TFolderSearchWorker()
{
  Stop();
  Join();
}

void TFolderSearchWorker::Start(const QStringList &APaths, TDoneHandler ADone)
{
  Join();
  FOnDone = std::move(ADone);
  FStop = false;
  FRunning = true;
  {
    const std::lock_guard lock(FMutex);
    FProgress = {};
  }
  FThread = std::thread([this, APaths, generation = ++FGeneration] { Run(APaths, generation); });
}

TFolderSearchWorker::TProgress TFolderSearchWorker::Progress() const
{
  const std::lock_guard lock(FMutex);
  return FProgress;
}

void TFolderSearchWorker::Run(const QStringList &APaths, unsigned AGeneration)
{
  TBDMVFolderList found(FLocale);
  TFolderSearchControl control;
  control.Stop = &FStop;
  control.OnFolder = [this](const QString &AFolder, qsizetype AFound) {
    const std::lock_guard lock(FMutex);
    FProgress = {AFolder, AFound};
  };
  for (const QString &path : APaths)
    SearchBDMVFolders(found, path, control);
  // Queued to the owner's object: dropped, not run, once the worker is gone.
  QMetaObject::invokeMethod(
      FOwner.get(),
      [this, AGeneration, folders = found.Folders()] {
        if (AGeneration != FGeneration)
          return;
        Join();
        FRunning = false;
        if (const TDoneHandler done = std::exchange(FOnDone, nullptr))
          done(folders);
      },
      Qt::QueuedConnection);
}

void TFolderSearchWorker::Join()
{
  if (FThread.joinable())
    FThread.join();
}
