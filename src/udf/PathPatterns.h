// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Patterns naming what to leave out of an image, matched against paths
// relative to the folder being imaged, letter case aside, as the movie
// folder search treats names: "AACS", "ANY!", "*.txt", "BDMV/JAR/*".
// A pattern without '/' matches a name at any depth; one with '/' matches
// the whole relative path, and '*' and '?' then stay within one name.

#include <string>
#include <vector>

namespace udf {

class TPathPatterns {
public:
  TPathPatterns() = default;
  // Throws std::invalid_argument for a pattern that names nothing ("", "/").
  explicit TPathPatterns(const std::vector<std::string> &APatterns);

  bool Empty() const { return FPatterns.empty(); }
  // ARelative: '/'-separated, no leading '/'.
  bool Matches(const std::string &ARelative) const;

private:
  std::vector<std::string> FPatterns;
};

} // namespace udf
