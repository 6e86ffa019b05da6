// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What may stand at an image's path before the new image takes it. An image
// replaces an earlier disc image (or an empty file) and nothing else: a path
// that names a movie's own file, a document or a folder by mistake must fail
// with a clear error instead of losing that file.

#include <cstddef>
#include <string>
#include <sys/types.h>

// Reads ACount bytes at AOffset of the file AFd into AOut: false when the
// file ends first or cannot be read.
bool ReadExactlyAt(int AFd, off_t AOffset, unsigned char *AOut, std::size_t ACount);

// True when APath is a regular file that begins as a disc image does: an
// ISO 9660 or UDF volume recognition sequence at sector 16, or a UDF anchor
// volume descriptor pointer at sector 256.
bool HoldsDiscImage(const std::string &APath);

// Throws EIsoFileError unless APath is free, an empty regular file, or a
// regular file holding a disc image. Links are not followed.
void EnsureImagePathReplaceable(const std::string &APath);

// Throws EIsoFileError when AResolvedFile (the image path AIsoFile with its
// links followed) lies inside AFolder, the folder being imaged, and a file
// other than a disc image stands there: the new image would take the place
// of one of the folder's own files.
void EnsureImageReplacesNoFileOf(const std::string &AFolder, const std::string &AIsoFile,
                                 const std::string &AResolvedFile);
