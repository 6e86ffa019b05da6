// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"
#include "cli/Commands.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
  if (argc < 2) {
    std::fputs(ProgramUsage().c_str(), stderr);
    std::fputs("Try 'ostrail-cli --help' for more information.\n", stderr);
    return 2;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fputs(ProgramHelp().c_str(), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("%s\n", ProgramVersion().c_str());
    return 0;
  }
  if (first == "image")
    return RunImageCommand(argc - 2, argv + 2);
  if (first == "batch")
    return RunBatchCommand(argc - 2, argv + 2);
  if (first == "verify")
    return RunVerifyCommand(argc - 2, argv + 2);
  if (first == "mount")
    return RunMountCommand(argc - 2, argv + 2);
  if (first.size() > 1 && first[0] == '-')
    return ReportUsageError("", "unknown option '" + first + "'");
  return ReportUsageError("", "unknown command '" + first + "'");
}
