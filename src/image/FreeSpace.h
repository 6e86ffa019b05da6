// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The image size is known once the image is laid out; a folder that cannot
// hold it fails the build then, before a byte is written, instead of
// running out of space after minutes of copying.

#include <cstdint>
#include <string>

// Throws EIsoFileError ("not enough space", naming the folder, the bytes
// needed and the bytes free) when AFolder's file system has fewer than
// ANeeded bytes free for unprivileged use. Does nothing when the free
// space cannot be told (a file system that reports no size, as fusefat):
// writing then reports a full disk itself.
void EnsureFreeSpace(const std::string &AFolder, const std::string &AIsoFile, std::uint64_t ANeeded);
