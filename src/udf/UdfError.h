// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

// The writer's one exception type: a failed operation of the image service.
// The message names the file or structure at fault and the reason; the code
// is an errno value when the operating system reported the failure, else 0.
class EUdfError : public std::runtime_error {
public:
  explicit EUdfError(const std::string &AMessage, int ACode = 0)
      : std::runtime_error(AMessage), FCode(ACode) {}

  int Code() const noexcept { return FCode; }

private:
  int FCode;
};

// Message for an OS failure on a path: "<what> '<path>': <strerror>".
std::string SystemErrorText(const std::string &AWhat, const std::string &APath, int AErrno);
