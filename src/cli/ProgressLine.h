// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// One status line on stderr: rewritten in place on a terminal, printed as
// plain lines (at most one per percent step) when stderr is a file or pipe.
class TProgressLine {
public:
  explicit TProgressLine(FILE *AOut = stderr);
  void Show(const std::string &AText);
  // Ends the line on a terminal so the next output starts on its own line.
  void Finish();
  // Rewritten in place: a line may say more than a log could take.
  bool IsTerminal() const { return FTerminal; }

private:
  FILE *FOut;
  bool FTerminal;
  bool FOpen = false;
  std::size_t FLastLength = 0;
};

// "37.5%  1.23 GiB  456.78 MiB/s" for ATotal bytes of which APosition are
// done, at ABytesPerSecond (the speed over the last seconds; none yet: "-").
std::string FormatImageProgress(std::int64_t ATotal, std::int64_t APosition, std::optional<double> ABytesPerSecond);
