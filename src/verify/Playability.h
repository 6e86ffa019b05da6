// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the image plays as its folder does, as libbluray (the Blu-ray
// library of Linux players, which reads images through libudfread) sees
// them: the titles it lists and the length of the main title.

#include "verify/VerifyReport.h"

#include <cstdint>
#include <optional>
#include <string>

struct TDiscTitles {
  std::uint32_t Count = 0;
  std::uint64_t MainTitleTicks = 0; // 90 kHz
};

// The titles libbluray lists for APath (a folder holding BDMV, or an image
// file); nothing when it cannot open it as a Blu-ray.
std::optional<TDiscTitles> ReadDiscTitles(const std::string &APath);

// "1:58:03" for a length in 90 kHz ticks.
std::string FormatTitleLength(std::uint64_t ATicks);

// A folder without BDMV/index.bdmv gets a note (its files are all that is
// checked); one libbluray can open must open as an image too, with no
// fewer titles and the same main title length, or the report gets a problem.
void CheckPlayability(const std::string &AImage, const std::string &AFolder, TVerifyReport &AReport);
