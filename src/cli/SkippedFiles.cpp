// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SkippedFiles.h"

namespace {

std::vector<std::string> Prefixed(const std::string &APrefix, const std::vector<std::string> &APaths)
{
  std::vector<std::string> lines;
  lines.reserve(APaths.size());
  for (const std::string &path : APaths)
    lines.push_back(APrefix + path);
  return lines;
}

} // namespace

std::vector<std::string> SkippedFileLines(const std::vector<std::string> &APaths)
{
  return Prefixed("left out of the image (not a regular file or folder): ", APaths);
}

std::vector<std::string> LeftOutFileLines(const std::vector<std::string> &APaths)
{
  return Prefixed("left out of the image (--exclude): ", APaths);
}

std::vector<std::string> SsifSharingLines(const TSsifSharing &ASharing)
{
  std::vector<std::string> lines;
  for (const TSharedSsif &shared : ASharing.Shared)
    lines.push_back(SharedSsifLine(shared));
  for (const TUnsharedSsif &unshared : ASharing.Unshared)
    lines.push_back("note: " + UnsharedSsifLine(unshared));
  return lines;
}
