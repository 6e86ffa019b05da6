// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/SelfRequests.h"

#include <string>
#include <unistd.h>

namespace {

// Threads whose refusals nobody took (a search passes over a link it cannot
// follow without a word) are forgotten beyond this many.
constexpr std::size_t MaxNoted = 256;

} // namespace

bool TSelfRequests::IsOwnThread(pid_t ATid)
{
  if (ATid <= 0)
    return false;
  if (ATid == getpid())
    return true;
  // A thread of another process has no entry among this process's tasks.
  const std::string task = "/proc/self/task/" + std::to_string(ATid);
  return access(task.c_str(), F_OK) == 0;
}

void TSelfRequests::Note(pid_t ATid, const std::string &AWhat)
{
  const std::lock_guard lock(FMutex);
  if (FRefused.size() >= MaxNoted && !FRefused.contains(ATid))
    FRefused.clear();
  FRefused[ATid] = AWhat;
  FAny = true;
}

void TSelfRequests::ForgetForThisThread()
{
  if (!FAny)
    return;
  const std::lock_guard lock(FMutex);
  FRefused.erase(gettid());
  FAny = !FRefused.empty();
}

std::optional<std::string> TSelfRequests::TakeForThisThread()
{
  if (!FAny)
    return std::nullopt;
  const std::lock_guard lock(FMutex);
  const auto found = FRefused.find(gettid());
  if (found == FRefused.end())
    return std::nullopt;
  std::string what = std::move(found->second);
  FRefused.erase(found);
  FAny = !FRefused.empty();
  return what;
}

std::string LeadsIntoTheMount(const std::string &AError, const std::string &ARefused)
{
  return AError + ": it leads into this mount ('" + ARefused + "'), which never reads itself; remove the link";
}

std::string ExplainedFailure(TSelfRequests &ARequests, const std::string &AError)
{
  const auto refused = ARequests.TakeForThisThread();
  return refused ? LeadsIntoTheMount(AError, *refused) : AError;
}
