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

std::string FormatImageProgress(std::int64_t ATotal, std::int64_t APosition, std::optional<double> ABytesPerSecond)
{
  const double percent = ATotal > 0 ? 100.0 * static_cast<double>(APosition) / static_cast<double>(ATotal) : 100.0;
  const double gib = static_cast<double>(ATotal) / (1024.0 * 1024.0 * 1024.0);
  char speed[32] = "-";
  if (ABytesPerSecond)
    std::snprintf(speed, sizeof speed, "%.2f", *ABytesPerSecond / (1024.0 * 1024.0));
  char text[128];
  std::snprintf(text, sizeof text, "%5.1f%%  %.2f GiB  %s MiB/s", percent, gib, speed);
  return text;
}
