// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a build tells about the folder's files beyond their bytes, one line
// each, worded once for 'image' and 'batch' and for text and JSON alike:
// special files (FIFOs, sockets, devices) hold no bytes to image and are
// left out, so that nobody looks for them in the image later; what
// --exclude left out; and what became of each 3D .ssif (stored once with its
// streams, with the saving, or in full, with the reason), so that nobody
// wonders why an image is half or whole the folder's size.

#include "image/SsifSharing.h"

#include <string>
#include <vector>

std::vector<std::string> SkippedFileLines(const std::vector<std::string> &APaths);
std::vector<std::string> LeftOutFileLines(const std::vector<std::string> &APaths);
std::vector<std::string> SsifSharingLines(const TSsifSharing &ASharing);
