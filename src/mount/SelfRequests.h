// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The mount never serves its own process. A link in a movie folder may lead
// into the mount (to an image, or to MOUNTPOINT itself), and the scan of
// that movie, a read of its files or a proof would then ask the mount while
// it serves a request: a thread waits for an answer that only another of
// its threads can give, which ends in a deadlock once they all wait. Every
// request whose caller is a thread of this process is therefore refused at
// once (EDEADLK, "Resource deadlock avoided"), and noted, so that the
// thread whose scan or read fails can say why in words; only a release or
// a forget, which serve nothing, are still taken. The caller is told apart
// by /proc/self/task: without /proc mounted no request counts as its own.

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

class TSelfRequests {
public:
  // True when ATid (a request's caller, as the kernel names it: a thread
  // id) is a thread of this process.
  static bool IsOwnThread(pid_t ATid);

  // The thread ATid asked for AWhat (a path in the mount) and was refused.
  void Note(pid_t ATid, const std::string &AWhat);
  // Forgets what was noted for the calling thread: done before its work.
  void ForgetForThisThread();
  // What the calling thread was refused since, if anything.
  std::optional<std::string> TakeForThisThread();

private:
  std::mutex FMutex;
  std::map<pid_t, std::string> FRefused;
  std::atomic<bool> FAny{false}; // FRefused holds something: spares reads the lock

};

// AError (a scan or read that failed, naming the link) with the reason in
// words: the mount refused ARefused (the path asked for).
std::string LeadsIntoTheMount(const std::string &AError, const std::string &ARefused);
// AError explained so when the calling thread was refused since it last
// forgot its refusals; else AError as it is.
std::string ExplainedFailure(TSelfRequests &ARequests, const std::string &AError);
