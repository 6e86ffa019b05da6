// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/PathPatterns.h"

#include <fnmatch.h>
#include <stdexcept>

namespace udf {

namespace {

// "./BDMV/JAR/" -> "BDMV/JAR": patterns are relative to the folder whatever
// way they are written.
std::string Normalised(std::string APattern)
{
  while (APattern.rfind("./", 0) == 0)
    APattern.erase(0, 2);
  while (!APattern.empty() && APattern.front() == '/')
    APattern.erase(0, 1);
  while (!APattern.empty() && APattern.back() == '/')
    APattern.pop_back();
  return APattern;
}

} // namespace

TPathPatterns::TPathPatterns(const std::vector<std::string> &APatterns)
{
  for (const std::string &pattern : APatterns) {
    std::string normalised = Normalised(pattern);
    if (normalised.empty() || normalised == ".")
      throw std::invalid_argument("exclude pattern '" + pattern + "' names no file or folder");
    FPatterns.push_back(std::move(normalised));
  }
}

bool TPathPatterns::Matches(const std::string &ARelative) const
{
  const auto slash = ARelative.rfind('/');
  const std::string name = slash == std::string::npos ? ARelative : ARelative.substr(slash + 1);
  for (const std::string &pattern : FPatterns) {
    const bool anchored = pattern.find('/') != std::string::npos;
    const std::string &subject = anchored ? ARelative : name;
    if (fnmatch(pattern.c_str(), subject.c_str(), FNM_PATHNAME | FNM_CASEFOLD) == 0)
      return true;
  }
  return false;
}

} // namespace udf
