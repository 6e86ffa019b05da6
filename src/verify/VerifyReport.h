// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a verification found: the differences and damage (the first ones
// in full, then only counted, so a wholly different folder does not print
// thousands of lines) and notes that are no failure (titles found, a folder
// that is no Blu-ray).

#include <cstddef>
#include <string>
#include <vector>

class TVerifyReport {
public:
  static constexpr std::size_t DefaultMaxListed = 20;

  explicit TVerifyReport(std::size_t AMaxListed = DefaultMaxListed) : FMaxListed(AMaxListed) {}

  void AddProblem(const std::string &AText);
  void AddNote(const std::string &AText) { FNotes.push_back(AText); }

  bool Passed() const { return FProblemCount == 0; }
  std::size_t ProblemCount() const { return FProblemCount; }
  const std::vector<std::string> &Problems() const { return FProblems; }
  const std::vector<std::string> &Notes() const { return FNotes; }
  // "Verification of 'X' failed: first; second; ... and 7 more", at most
  // AMaxShown problems, for the one-line message of a failed movie.
  std::string Summary(const std::string &AImage, std::size_t AMaxShown = 3) const;

private:
  std::size_t FMaxListed;
  std::size_t FProblemCount = 0;
  std::vector<std::string> FProblems;
  std::vector<std::string> FNotes;
};
