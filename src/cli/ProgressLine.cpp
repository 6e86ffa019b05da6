// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ProgressLine.h"

#include <unistd.h>

TProgressLine::TProgressLine(FILE *AOut) : FOut(AOut), FTerminal(isatty(fileno(AOut)) != 0) {}

void TProgressLine::Show(const std::string &AText)
{
  if (!FTerminal) {
    std::fprintf(FOut, "%s\n", AText.c_str());
    std::fflush(FOut);
    return;
  }
  std::string padded = AText;
  if (padded.size() < FLastLength)
    padded.append(FLastLength - padded.size(), ' ');
  std::fprintf(FOut, "\r%s", padded.c_str());
  std::fflush(FOut);
  FLastLength = AText.size();
  FOpen = true;
}

void TProgressLine::Finish()
{
  if (FOpen)
    std::fputc('\n', FOut);
  FOpen = false;
  FLastLength = 0;
}

std::string FormatImageProgress(std::int64_t ATotal, std::int64_t APosition, std::int64_t AMilliseconds)
{
  const double percent = ATotal > 0 ? 100.0 * static_cast<double>(APosition) / static_cast<double>(ATotal) : 100.0;
  const double gib = static_cast<double>(ATotal) / (1024.0 * 1024.0 * 1024.0);
  const double seconds = static_cast<double>(AMilliseconds) / 1000.0;
  const double mibPerSecond = seconds > 0 ? static_cast<double>(APosition) / (1024.0 * 1024.0) / seconds : 0.0;
  char text[128];
  std::snprintf(text, sizeof text, "%5.1f%%  %.2f GiB  %.2f MiB/s", percent, gib, mibPerSecond);
  return text;
}
