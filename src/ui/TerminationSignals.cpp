// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr int Signals[] = {SIGTERM, SIGHUP};

int GPipe[2] = {-1, -1};
struct sigaction GPrevious[std::size(Signals)];
// The first termination signal received: the one the program ends by.
volatile std::sig_atomic_t GFirstSignal = 0;

void OnSignal(int ASignal)
{
  const int savedErrno = errno;
  if (GFirstSignal == 0)
    GFirstSignal = ASignal;
  const unsigned char byte = static_cast<unsigned char>(ASignal);
  // A full pipe already holds a wake-up; the byte is not needed then.
  [[maybe_unused]] const ssize_t written = write(GPipe[1], &byte, 1);
  errno = savedErrno;
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject *AParent) : QObject(AParent)
{
  if (GPipe[0] != -1)
    throw std::logic_error("termination signals are already being watched");
  if (pipe2(GPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot watch for termination signals: ") + std::strerror(errno));
  FNotifier = std::make_unique<QSocketNotifier>(GPipe[0], QSocketNotifier::Read);
  connect(FNotifier.get(), &QSocketNotifier::activated, this, &TTerminationSignals::TakeSignals);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(Signals); ++i) {
    sigaction(Signals[i], nullptr, &GPrevious[i]);
    // Ignored at start (nohup): whoever started the window asked for that.
    if (GPrevious[i].sa_handler != SIG_IGN)
      sigaction(Signals[i], &action, nullptr);
  }
}

TTerminationSignals::~TTerminationSignals()
{
  for (std::size_t i = 0; i < std::size(Signals); ++i)
    sigaction(Signals[i], &GPrevious[i], nullptr);
  FNotifier.reset();
  close(GPipe[0]);
  close(GPipe[1]);
  GPipe[0] = GPipe[1] = -1;
}

void EndByReceivedTerminationSignal()
{
  const int received = GFirstSignal;
  if (received == 0)
    return;
  std::fflush(nullptr);
  std::signal(received, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, received);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(received);
}

void TTerminationSignals::TakeSignals()
{
  unsigned char bytes[16];
  ssize_t count;
  while ((count = read(GPipe[0], bytes, sizeof bytes)) > 0)
    for (ssize_t i = 0; i < count; ++i)
      emit Received(bytes[i]);
}
