// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/BackgroundWork.h"

TBackgroundWork::~TBackgroundWork()
{
  Stop();
}

void TBackgroundWork::Start()
{
  const std::lock_guard lock(FMutex);
  if (!FThread.joinable() && !FStopping)
    FThread = std::thread([this] { Run(); });
}

void TBackgroundWork::Add(TJob AJob)
{
  {
    const std::lock_guard lock(FMutex);
    if (FStopping)
      return;
    FJobs.push_back(std::move(AJob));
  }
  FWake.notify_one();
}

void TBackgroundWork::Stop()
{
  {
    const std::lock_guard lock(FMutex);
    FStopping = true;
    FJobs.clear();
  }
  FWake.notify_all();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
}

void TBackgroundWork::CheckStop() const
{
  const std::lock_guard lock(FMutex);
  if (FStopping)
    throw EWorkStopped();
}

void TBackgroundWork::Run()
{
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(FMutex);
      FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
      if (FStopping)
        return;
      job = std::move(FJobs.front());
      FJobs.pop_front();
    }
    try {
      job([this] { CheckStop(); });
    } catch (const EWorkStopped &) {
      return;
    }
  }
}
