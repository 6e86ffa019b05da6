// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How much of an image a file system that clones will share with the source
// files instead of storing it again: a free-space check can count only the
// rest as needed.

#include "udf/FileSystemImage.h"

#include <cstdint>
#include <string>

// True when files in AFolder can share blocks: two anonymous temporary files
// are made there (no name ever appears) and one is cloned into the other.
bool FolderClones(const std::string &AFolder);

// Bytes of the image AStream that an image file written into AImageFolder
// will share with its sources: the 4096-aligned bodies of every source
// device from which one block can be cloned into AImageFolder (the same
// file system, or another btrfs subvolume of it). An estimate on the safe
// side (partial blocks and devices that do not clone count as not shared);
// 0 when the stream cannot say where its bodies come from.
std::int64_t EstimateSharedByCloning(const IImageStream &AStream, const std::string &AImageFolder);
