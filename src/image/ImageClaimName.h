// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names of the claim files workers keep beside the images they build
// (catalog/ImageClaimFile.h): what a scan of a movie folder leaves out, with
// the temporary images, so that no image ever holds them.

#include <string>

// A claim moved aside during a takeover: its name, '-' and this many
// random letters and digits.
inline constexpr int ClaimAsideRandomLength = 6;

// The claim file's name for the image named AImageName.
std::string ClaimFileName(const std::string &AImageName);

// True for the names of claim files and of claims being moved aside: never
// image content, never an image.
bool IsClaimFileName(const std::string &AName);

// True for every file this program keeps beside its images while it works
// (temporary images, claims): what a scan of a movie folder leaves out.
bool IsImageWorkFileName(const std::string &AName);
