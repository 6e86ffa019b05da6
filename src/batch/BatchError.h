// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>

// A batch run that cannot start or go on; the message says what and why.
class EBatchError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
