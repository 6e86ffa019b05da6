#pragma once

#include <stdexcept>

// The builder's own failures.
class EIsoBuilder : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The image file could not be created, written or put in place; the message
// names the image file and the reason.
class EIsoFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
