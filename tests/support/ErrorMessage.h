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
