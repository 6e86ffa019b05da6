// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A folder made read-only in place by a bind mount, as a read-only disk or
// share would be: root writes through permission bits, not through this.
// Needs root (or the right capability); where it cannot be had, Error()
// says why and the test skips.

#include <filesystem>
#include <string>

class TReadOnlyBind {
public:
  explicit TReadOnlyBind(const std::filesystem::path &AFolder);
  ~TReadOnlyBind();
  TReadOnlyBind(const TReadOnlyBind &) = delete;
  TReadOnlyBind &operator=(const TReadOnlyBind &) = delete;

  const std::string &Error() const { return FError; }

private:
  std::filesystem::path FPath;
  bool FMounted = false;
  std::string FError;
};
