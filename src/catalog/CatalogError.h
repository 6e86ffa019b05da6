// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>

// The images of an output folder cannot be told; the message says what and why.
class ECatalogError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
