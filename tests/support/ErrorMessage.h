// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an action failed with, so a test can check the words a person reads.

#include <exception>
#include <functional>
#include <string>

// The message of the exception AAction throws, or "no error" when it returns.
inline std::string Message(const std::function<void()> &AAction)
{
  try {
    AAction();
  } catch (const std::exception &AError) {
    return AError.what();
  }
  return "no error";
}

// AText in single quotes, as messages name files. Appended rather than
// "'" + AText + "'": GCC 12 at -O3 takes that operator+ for a copy that may
// overlap itself (-Wrestrict), a false positive of libstdc++.
inline std::string Quoted(const std::string &AText)
{
  std::string quoted(1, '\'');
  quoted += AText;
  quoted += '\'';
  return quoted;
}
