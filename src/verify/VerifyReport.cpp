// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/VerifyReport.h"

void TVerifyReport::AddProblem(const std::string &AText)
{
  ++FProblemCount;
  // Every problem is counted, but only the first FMaxListed keep their text; with 20 listed, a
  // 25th problem raises the count alone.
  if (FProblems.size() < FMaxListed)
    FProblems.push_back(AText);
}

std::string TVerifyReport::Summary(const std::string &AImage, std::size_t AMaxShown) const
{
  std::string text = "Verification of image '" + AImage + "' failed: ";
  std::size_t shown = 0;
  for (const std::string &problem : FProblems) {
    if (shown == AMaxShown)
      break;
    text += (shown > 0 ? "; " : "") + problem;
    ++shown;
  }
  // The tail counts unlisted problems too: 25 problems with 3 shown end in "; and 22 more".
  if (FProblemCount > shown)
    text += "; and " + std::to_string(FProblemCount - shown) + " more";
  return text;
}
