// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The volume label as readers show it: whole in the logical volume
// identifier (Logical Volume and File Set Descriptors), its start in the
// 32-byte primary volume and file set identifiers. A label edited after the
// build, its CRCs made good again, is a difference like any other.

#include "verify/VerifyReport.h"

#include <cstdint>
#include <optional>
#include <string>

// The descriptors as read (tags already checked). With AExpected (the label
// the build was given, UTF-8), every identifier must hold what the build
// writes for it; without, the label is reported as a note.
void CheckVolumeLabel(const std::uint8_t *ALogicalVolume, const std::uint8_t *APrimaryVolume,
                      const std::uint8_t *AFileSet, const std::optional<std::string> &AExpected,
                      TVerifyReport &AReport);
