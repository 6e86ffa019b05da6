// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SsifSharingLines.h"

void PrintSsifSharing(std::FILE *AOut, const TSsifSharing &ASharing)
{
  for (const TSharedSsif &shared : ASharing.Shared)
    std::fprintf(AOut, "ostrail-cli: %s\n", SharedSsifLine(shared).c_str());
  for (const TUnsharedSsif &unshared : ASharing.Unshared)
    std::fprintf(AOut, "ostrail-cli: note: %s\n", UnsharedSsifLine(unshared).c_str());
  std::fflush(AOut);
}
