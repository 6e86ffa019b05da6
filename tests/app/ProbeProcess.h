// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A child process whose stdout and stderr are read line by line, for tests
// that watch another program react (the guard probe, a second start).
// Plain POSIX, so it also works in a child that has dropped root privileges.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class TProbeProcess {
public:
  // Runs AProgram with AArguments; AEnvironment ("NAME=value") is added to
  // this process's environment, in place of what it has of that NAME; a bare
  // "NAME" takes NAME out. Its stdin stays open until CloseInput.
  TProbeProcess(const std::string &AProgram, const std::vector<std::string> &AArguments,
                const std::vector<std::string> &AEnvironment);
  // Kills the process if it still runs.
  ~TProbeProcess();
  TProbeProcess(const TProbeProcess &) = delete;
  TProbeProcess &operator=(const TProbeProcess &) = delete;

  pid_t Pid() const { return FPid; }
  // The first line from now on that begins with APrefix; nothing when the
  // output ends or ATimeoutMs passes first.
  std::optional<std::string> WaitForLine(const std::string &APrefix, int ATimeoutMs);
  // The same for a line that begins with any of APrefixes.
  std::optional<std::string> WaitForLine(const std::vector<std::string> &APrefixes, int ATimeoutMs);
  // True when a line read so far begins with APrefix.
  bool HasLine(const std::string &APrefix) const;
  // Everything read so far, for failure messages.
  std::string Output() const;
  void WriteInput(const std::string &ABytes);
  void CloseInput();
  // Reads the rest of the output and reaps the process; its exit status, or
  // nothing when it has not ended within ATimeoutMs (or died by a signal).
  std::optional<int> Wait(int ATimeoutMs);
  void Kill(int ASignal);

private:
  // Reads what is there within ATimeoutMs; false at the end of the output.
  bool ReadSome(int ATimeoutMs);

  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  std::string FPending;
  std::vector<std::string> FLines;
  std::size_t FSeen = 0;
  bool FReaped = false;
  int FStatus = 0;
};
