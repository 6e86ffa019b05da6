// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Some file systems cannot hold a file as large as a disc image: FAT (most
// USB sticks and many USB disks) stops at 4 GiB - 1 byte. An image that
// cannot fit is refused before a byte is written, instead of failing with
// an unclear error after minutes of writing.

#include <cstdint>
#include <optional>
#include <string>

// The largest file a file system holds, when it is one known to hold less
// than an image may need: by its statfs type (AMagic) and, for FUSE, by the
// type it mounted as (AMountType, as in /proc/self/mountinfo: "fuse.fusefat").
// nullopt for every other file system.
std::optional<std::uint64_t> FileSizeLimitOf(std::uint64_t AMagic, const std::string &AMountType);

// The same for the file system AFolder lies on; nullopt when it cannot be told.
std::optional<std::uint64_t> FileSizeLimit(const std::string &AFolder);

// Throws EIsoFileError naming the limit, the image's size and file systems
// that hold such a file when an image of ASize bytes cannot be a file in AFolder.
void EnsureImageSizeFits(const std::string &AFolder, const std::string &AIsoFile, std::uint64_t ASize);
