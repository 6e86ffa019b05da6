// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Unprivileged.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

std::string RunUnprivileged(const std::function<std::string()> &AAction)
{
  // Without root the permissions already apply, so the action runs right here in this process.
  if (::geteuid() != 0)
    return AAction();
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0)
    return "setup: pipe failed";
  const pid_t child = ::fork();
  if (child < 0)
    return "setup: fork failed";
  if (child == 0) {
    ::close(pipeEnds[0]);
    constexpr uid_t Nobody = 65534;
    std::string outcome;
    // The order is groups, then group, then user, because once the user has changed the process
    // can no longer change the other two.
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
      outcome = "skip: cannot drop root privileges";
    else
      outcome = AAction();
    // The outcome goes through the pipe, and then _exit ends the child without running the exit
    // handlers and static destructors it inherited from the parent.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string outcome;
  char buffer[4096];
  ssize_t got;
  // The parent has closed its write end, so read returns 0 once the child has exited.
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    outcome.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty outcome counts as a dead child, so an action's text comes through only when it is not
  // empty.
  if (outcome.empty())
    return "child died (status " + std::to_string(status) + ")";
  return outcome;
}

std::string MakeSymlinkAsNobody(const std::string &ALink, const std::string &ATarget)
{
  // Unlike RunUnprivileged there is no fallback here: without root the link would be made by the
  // caller rather than by another user.
  if (::geteuid() != 0)
    return "skip: only root can act as the user nobody";
  const std::string outcome = RunUnprivileged([&]() -> std::string {
    if (::symlink(ATarget.c_str(), ALink.c_str()) != 0)
      return "symlink '" + ALink + "': " + std::strerror(errno);
    return "made";
  });
  return outcome == "made" ? std::string() : outcome;
}
