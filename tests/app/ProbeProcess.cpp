// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, walked below to build the child's. Each entry is kept unless
// AEnvironment names the same variable.
extern char **environ;

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds left until ADeadline, clamped at 0: poll takes a negative timeout as "wait
// forever", so a deadline already past must become 0, not a negative number.
int MsLeft(TClock::time_point ADeadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

TProbeProcess::TProbeProcess(const std::string &AProgram, const std::vector<std::string> &AArguments,
                             const std::vector<std::string> &AEnvironment)
{
  // input carries the child's stdin and output its stdout and stderr. Index 0 is each pipe's read
  // end and index 1 its write end.
  int input[2];
  int output[2];
  // O_CLOEXEC keeps every pipe end out of the exec'd program except the ones dup2 places on
  // descriptors 0 to 2. Otherwise the child would hold a write end of output itself, and FOutput
  // would never reach end of file.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make pipes for " + AProgram);
  std::vector<std::string> environment;
  // With no '=' in the entry, find gives npos and substr keeps the whole string. So a bare "NAME"
  // compares equal to an inherited "NAME=…" and removes it.
  const auto nameOf = [](const std::string &AEntry) { return AEntry.substr(0, AEntry.find('=')); };
  for (char **entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    const bool replaced = std::any_of(AEnvironment.begin(), AEnvironment.end(),
                                      [&](const std::string &AEntry) { return nameOf(AEntry) == nameOf(inherited); });
    if (!replaced)
      environment.push_back(inherited);
  }
  // A bare name only removes a variable. For {"LC_ALL=C", "HOME"}, the inherited LC_ALL and HOME
  // are both dropped and only LC_ALL=C is added.
  for (const std::string &entry : AEnvironment)
    if (entry.find('=') != std::string::npos)
      environment.push_back(entry);
  // envp and argv point into environment and arguments, which live until the constructor returns
  // and so past execve.
  std::vector<char *> envp;
  for (std::string &entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments{AProgram};
  arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Everything execve needs is built before fork, so the child only duplicates descriptors and
  // execs. If execve fails, _exit(127) skips this process's exit handlers, and Wait then reports
  // 127.
  FPid = ::fork();
  if (FPid < 0)
    throw std::runtime_error("cannot fork for " + AProgram);
  // stderr goes into the same pipe as stdout, so both arrive interleaved in one stream of lines.
  if (FPid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::execve(AProgram.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // The child's ends were closed just above; a write end left open here would keep FOutput from
  // ever seeing end of file.
  FInput = input[1];
  FOutput = output[0];
}

// Unless Wait already reaped the child, it is killed and waited for, so no process or zombie
// outlives a failed test.
TProbeProcess::~TProbeProcess()
{
  if (!FReaped) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FInput >= 0)
    ::close(FInput);
  if (FOutput >= 0)
    ::close(FOutput);
}

// Waits up to ATimeoutMs, then makes one read of at most 4096 bytes. Complete lines go to FLines
// and an unfinished tail stays in FPending. Example: "ab\ncd" adds "ab" and leaves "cd". A timeout
// returns true, since more output may still come.
bool TProbeProcess::ReadSome(int ATimeoutMs)
{
  if (FOutput < 0)
    return false;
  pollfd watch{FOutput, POLLIN, 0};
  const int ready = ::poll(&watch, 1, ATimeoutMs);
  // An interrupted poll counts as nothing read yet, not as the end of the output.
  if (ready < 0 && errno == EINTR)
    return true;
  if (ready <= 0)
    return true;
  char buffer[4096];
  const ssize_t got = ::read(FOutput, buffer, sizeof buffer);
  // At end of file or on a read error the descriptor is closed. The unfinished last line is kept
  // as a line of its own.
  if (got <= 0) {
    ::close(FOutput);
    FOutput = -1;
    if (!FPending.empty())
      FLines.push_back(FPending);
    FPending.clear();
    return false;
  }
  FPending.append(buffer, static_cast<std::size_t>(got));
  std::size_t end;
  while ((end = FPending.find('\n')) != std::string::npos) {
    FLines.push_back(FPending.substr(0, end));
    FPending.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> TProbeProcess::WaitForLine(const std::string &APrefix, int ATimeoutMs)
{
  return WaitForLine(std::vector<std::string>{APrefix}, ATimeoutMs);
}

// FSeen persists across calls. A line scanned by an earlier call is never looked at again, even if
// it did not match that call's prefixes. The matched line is passed too, so each line is returned
// at most once. Buffered lines are checked before any read, so a zero timeout still finds them.
std::optional<std::string> TProbeProcess::WaitForLine(const std::vector<std::string> &APrefixes, int ATimeoutMs)
{
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  bool more = true;
  for (;;) {
    for (; FSeen < FLines.size(); ++FSeen) {
      for (const std::string &prefix : APrefixes) {
        if (FLines[FSeen].rfind(prefix, 0) == 0)
          return FLines[FSeen++];
      }
    }
    // more turns false once ReadSome hit end of file. By then every line has been scanned, so none
    // can still match.
    if (!more || MsLeft(deadline) == 0)
      return std::nullopt;
    more = ReadSome(MsLeft(deadline));
  }
}

// Unlike WaitForLine, this looks at every line and ignores FSeen. It reads nothing new and does
// not count the unfinished tail.
bool TProbeProcess::HasLine(const std::string &APrefix) const
{
  for (const std::string &line : FLines) {
    if (line.rfind(APrefix, 0) == 0)
      return true;
  }
  return false;
}

std::string TProbeProcess::Output() const
{
  std::string text;
  for (const std::string &line : FLines)
    text += line + '\n';
  return text + FPending;
}

void TProbeProcess::WriteInput(const std::string &ABytes)
{
  // A short write throws as well. After CloseInput, every write throws.
  if (FInput < 0 || ::write(FInput, ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ABytes.size()))
    throw std::runtime_error("cannot write to the probe's input");
}

// Closing gives the child end of file on its stdin. A second call does nothing.
void TProbeProcess::CloseInput()
{
  if (FInput >= 0)
    ::close(FInput);
  FInput = -1;
}

// The output is drained first, until end of file or the deadline, so that a child blocked on a
// full pipe can finish. Then waitpid is polled every 10 ms. FStatus is kept, so after reaping a
// later call returns the same status without calling waitpid.
std::optional<int> TProbeProcess::Wait(int ATimeoutMs)
{
  const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (FOutput >= 0 && MsLeft(deadline) > 0)
    ReadSome(MsLeft(deadline));
  while (!FReaped) {
    const pid_t done = ::waitpid(FPid, &FStatus, WNOHANG);
    if (done == FPid) {
      FReaped = true;
      break;
    }
    // waitpid is tried once before the deadline is checked, so a drain that used up the whole
    // timeout can still reap a child that has already ended.
    if (MsLeft(deadline) == 0)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(FStatus))
    return std::nullopt;
  return WEXITSTATUS(FStatus);
}

void TProbeProcess::Kill(int ASignal)
{
  // Once the child is reaped, its pid may belong to another process, so no signal is sent.
  if (!FReaped)
    ::kill(FPid, ASignal);
}
