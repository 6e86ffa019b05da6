// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The extent start points a 3D clip's .clpi carries in its ExtensionData
// (entry 2/4): the source packet number at which each extent of the clip's
// .m2ts begins, the extents a 3D player finds interleaved in the .ssif.
// Read through libbluray's own parser, so that what counts as a table here
// is what players see, once the table's count is known to fit its block:
// libbluray takes the count as it stands and makes room for that many
// points, so a count of 2^32 - 1 in a damaged or hostile file would cost
// gigabytes and minutes. A clip file checked here costs no more than its
// size.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TClipExtents {
  // False when libbluray cannot parse the file at all.
  bool Readable = false;
  // True when an extent start table counts more points than its block
  // holds; the file is then not handed to libbluray, and has no table.
  bool TableOverflows = false;
  // Empty when the clip carries no extent start points.
  std::vector<std::uint32_t> StartPoints;
};

TClipExtents ReadClipExtents(const std::string &AClpiPath);

// False when an extent start table of the clip information file counts
// more points than its block holds: what must not reach libbluray, which
// parses every .clpi a title uses when it opens a disc.
bool ClipExtentTablesFit(const std::string &AClpiPath);
