#include "cli/Commands.h"

#include <cstdio>

// Placeholder until the batch front-end lands: says so instead of pretending.
int RunBatchCommand(int, char **)
{
  std::fputs("ostrail-cli: the batch command is not available in this build\n", stderr);
  return 2;
}
