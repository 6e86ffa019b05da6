// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/NameNotifier.h"

TNameNotifier::~TNameNotifier()
{
  Stop();
}

void TNameNotifier::Start()
{
  const std::lock_guard lock(FMutex);
  if (!FThread.joinable() && !FStopping)
    FThread = std::thread([this] { Run(); });
}

void TNameNotifier::Add(const std::string &AName)
{
  {
    const std::lock_guard lock(FMutex);
    if (FStopping)
      return;
    FNames.push_back(AName);
  }
  FWake.notify_one();
}

void TNameNotifier::Stop()
{
  {
    const std::lock_guard lock(FMutex);
    FStopping = true;
    FNames.clear();
  }
  FWake.notify_all();
  if (FThread.joinable())
    FThread.join();
}

void TNameNotifier::Run()
{
  for (;;) {
    std::string name;
    {
      std::unique_lock lock(FMutex);
      FWake.wait(lock, [this] { return FStopping || !FNames.empty(); });
      if (FStopping)
        return;
      name = std::move(FNames.front());
      FNames.pop_front();
    }
    FNotify(name);
  }
}
