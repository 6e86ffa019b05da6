// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliUsage.h"
#include "cli/Commands.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(FILE *AOut)
{
  std::fputs(CliUsage, AOut);
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    PrintUsage(stdout);
    return 2;
  }
  if (std::strcmp(argv[1], "image") == 0)
    return RunImageCommand(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "batch") == 0)
    return RunBatchCommand(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "verify") == 0)
    return RunVerifyCommand(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "ostrail-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
