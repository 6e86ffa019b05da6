// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What became of a movie's 3D .ssif files: a line for each stored once
// with its streams, with the saving, and a note for each stored in full,
// with the reason, so that nobody wonders why an image is half or whole
// the folder's size.

#include "image/SsifSharing.h"

#include <cstdio>

void PrintSsifSharing(std::FILE *AOut, const TSsifSharing &ASharing);
