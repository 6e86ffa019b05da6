#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> GInterrupts{0};

void OnInterrupt(int)
{
  if (GInterrupts.fetch_add(1) >= 1)
    _exit(130); // second request: the user wants out now
}

} // namespace

void InstallInterruptHandler()
{
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptCount()
{
  return GInterrupts.load();
}
