// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>

// The builder's own failures.
class EIsoBuilder : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A Build that was stopped ("User abort 1", "User abort 2"): no failure of
// the image, told apart so that a front-end can say the run was stopped.
class EIsoBuilderStopped : public EIsoBuilder {
public:
  using EIsoBuilder::EIsoBuilder;
};

// A Build that built nothing and failed in nothing: another worker holds
// the image's claim, or the image stands complete already. The message is
// the reason, worded for a person ("being built by HOST pid N").
class EIsoBuilderSkipped : public EIsoBuilder {
public:
  using EIsoBuilder::EIsoBuilder;
};

// Skipped because another live worker is building this very image now:
// the image is still to come, so a run may come back to it before it ends.
class EIsoBuilderBusy : public EIsoBuilderSkipped {
public:
  using EIsoBuilderSkipped::EIsoBuilderSkipped;
};

// A Build skipped because the image stands complete and holds the folder
// as it is now (kept, or finished by another worker): the movie is done.
class EIsoBuilderUpToDate : public EIsoBuilderSkipped {
public:
  using EIsoBuilderSkipped::EIsoBuilderSkipped;
};

// The image file could not be created, written or put in place; the message
// names the image file and the reason.
class EIsoFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
