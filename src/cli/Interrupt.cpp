#include "cli/Interrupt.h"

#include "image/ImageClaimFile.h"
#include "image/TemporaryImageFile.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> GInterrupts{0};
std::atomic<bool> GOutputLost{false};

void OnInterrupt(int)
{
  if (GInterrupts.fetch_add(1) >= 1) {
    // Second request: the user wants out now, without half an image.
    RemoveTemporaryImageFileNow();
    RemoveImageClaimFileNow();
    _exit(130);
  }
}

// Every later write to the closed output raises SIGPIPE again: only the
// first one counts as a request to stop, and none ends the process.
void OnOutputLost(int)
{
  if (!GOutputLost.exchange(true)) {
    int none = 0;
    GInterrupts.compare_exchange_strong(none, 1);
  }
}

void Handle(int ASignal, void (*AHandler)(int))
{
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
  Handle(SIGXFSZ, SIG_IGN);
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
  return OutputLost() ? 141 : 130;
}
