// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One thread that runs long jobs (the proofs of .ssif files) in the order
// they were handed in, apart from the threads that answer the kernel, so
// that no request of the file system ever waits for one. A job is handed a
// stop check, which throws EWorkStopped once Stop was called: unmounting
// never waits for a job to finish.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

class EWorkStopped : public std::runtime_error {
public:
  EWorkStopped() : std::runtime_error("stopped") {}
};

class TBackgroundWork {
public:
  using TJob = std::function<void(const std::function<void()> &ACheckStop)>;

  TBackgroundWork() = default;
  ~TBackgroundWork();
  TBackgroundWork(const TBackgroundWork &) = delete;
  TBackgroundWork &operator=(const TBackgroundWork &) = delete;

  // Jobs handed in before Start wait for it: a thread made before the
  // process goes to the background would not follow it there.
  void Start();
  void Add(TJob AJob);
  // Stops the job under way at its next check, drops the others, and waits
  // for the thread to end.
  void Stop();

private:
  void Run();
  void CheckStop() const;

  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TJob> FJobs;
  bool FStopping = false;
  std::thread FThread;
};
