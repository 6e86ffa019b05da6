// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A size the images must not exceed, as a person sets it for the discs the
// images are to be burnt on: an image that would be larger fails before
// its first byte is written, and the message says by how much and which
// files take the most room.

#include "udf/FileSystemImage.h"

#include <cstdint>
#include <optional>
#include <string>

// True when an image of ABytes bytes is larger than AMaxSize allows; never
// for no limit, nor for a size not known (negative).
bool ExceedsMaxImageSize(const std::optional<std::uint64_t> &AMaxSize, std::int64_t ABytes);

// Throws EIsoBuilder when an image of ASize bytes of AFolder (laid out by
// AImage) exceeds AMaxSize; no limit when AMaxSize is empty.
void EnsureWithinMaxImageSize(const std::optional<std::uint64_t> &AMaxSize, std::uint64_t ASize,
                              const IFileSystemImage &AImage, const std::string &AFolder);

// "25025314816 bytes (23.31 GiB, BD-25)": a limit, with the disc it is.
std::string SizeLimitText(std::uint64_t AMaxSize);
