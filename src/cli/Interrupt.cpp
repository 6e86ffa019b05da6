#include "cli/Interrupt.h"

#include "image/TemporaryImageFile.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> GInterrupts{0};

void OnInterrupt(int)
{
  if (GInterrupts.fetch_add(1) >= 1) {
    // Second request: the user wants out now, without half an image.
    RemoveTemporaryImageFileNow();
    _exit(130);
  }
}

} // namespace

void InstallInterruptHandler()
{
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a dropped SSH session stops the work cleanly too.
  sigaction(SIGHUP, &action, nullptr);
}

int InterruptCount()
{
  return GInterrupts.load();
}
