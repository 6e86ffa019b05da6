// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The extent start points a 3D clip's .clpi carries in its ExtensionData
// (entry 2/4): the source packet number at which each extent of the clip's
// .m2ts begins, the extents a 3D player finds interleaved in the .ssif.
// Read through libbluray's own parser, so that what counts as a table here
// is what players see.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TClipExtents {
  // False when libbluray cannot parse the file at all.
  bool Readable = false;
  // Empty when the clip carries no extent start points.
  std::vector<std::uint32_t> StartPoints;
};

TClipExtents ReadClipExtents(const std::string &AClpiPath);
