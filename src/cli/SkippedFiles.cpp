// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SkippedFiles.h"

void PrintSkippedFiles(std::FILE *AOut, const std::vector<std::string> &APaths)
{
  for (const std::string &path : APaths)
    std::fprintf(AOut, "ostrail-cli: left out of the image (not a regular file or folder): %s\n", path.c_str());
  std::fflush(AOut);
}

void PrintLeftOutFiles(std::FILE *AOut, const std::vector<std::string> &APaths)
{
  for (const std::string &path : APaths)
    std::fprintf(AOut, "ostrail-cli: left out of the image (--exclude): %s\n", path.c_str());
  std::fflush(AOut);
}
