// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>

// A verification that could not run (an image or folder that cannot be
// opened, a stop); a verification that ran and found differences is a
// TVerifyReport with problems, not an exception.
class EVerifyError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The user stopped the check.
class EVerifyStopped : public EVerifyError {
public:
  using EVerifyError::EVerifyError;
};
