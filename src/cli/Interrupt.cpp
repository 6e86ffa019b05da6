// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Interrupt.h"

#include "catalog/ImageClaimFile.h"
#include "image/TemporaryImageFile.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<int> GInterrupts{0};
std::atomic<bool> GOutputLost{false};
// The signal of the first stop request: the one the program ends by.
std::atomic<int> GStopSignal{0};

// Async-signal-safe: the default action of ASignal, now.
[[noreturn]] void DieBy(int ASignal)
{
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(ASignal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, ASignal);
  // Inside its own handler the signal is blocked; it must reach us now.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(ASignal);
  // Only a signal whose default is to be ignored gets here; none of ours.
  _exit(128 + ASignal);
}

void OnInterrupt(int ASignal)
{
  int none = 0;
  GStopSignal.compare_exchange_strong(none, ASignal);
  if (GInterrupts.fetch_add(1) >= 1) {
    // Second request: the user wants out now, without half an image.
    RemoveTemporaryImageFileNow();
    RemoveImageClaimFileNow();
    DieBy(ASignal);
  }
}

// Every later write to the closed output raises SIGPIPE again: only the
// first one counts as a request to stop, and none ends the process.
void OnOutputLost(int ASignal)
{
  if (!GOutputLost.exchange(true)) {
    int none = 0;
    if (GInterrupts.compare_exchange_strong(none, 1))
      GStopSignal.store(ASignal);
  }
}

// Leaves a signal that was ignored at start ignored: whoever started the
// program asked for that.
void Handle(int ASignal, void (*AHandler)(int))
{
  struct sigaction previous {};
  if (sigaction(ASignal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
    return;
  struct sigaction action {};
  action.sa_handler = AHandler;
  sigemptyset(&action.sa_mask);
  sigaction(ASignal, &action, nullptr);
}

} // namespace

void InstallInterruptHandler()
{
  Handle(SIGINT, OnInterrupt);
  Handle(SIGTERM, OnInterrupt);
  // A closed terminal or a dropped SSH session stops the work cleanly too.
  Handle(SIGHUP, OnInterrupt);
  Handle(SIGPIPE, OnOutputLost);
  // The write past the limit then fails with EFBIG, which the build reports
  // and cleans up after like any other failed write.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

int InterruptCount()
{
  return GInterrupts.load();
}

bool OutputLost()
{
  return GOutputLost.load();
}

int InterruptExitStatus()
{
  const int signal = GStopSignal.load();
  return 128 + (signal == 0 ? SIGINT : signal);
}

int EndOfRun(int AStatus)
{
  const int signal = GStopSignal.load();
  if (signal == 0)
    return AStatus;
  std::fflush(nullptr);
  DieBy(signal);
}
