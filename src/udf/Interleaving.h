// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Two stream files and a third file that is their bytes interleaved piece by
// piece (a 3D movie's base and dependent views and the .ssif a 3D player
// reads in one sweep). An image can store such data once: the two streams'
// bodies are laid out interleaved, and the third file's entry lists the very
// same blocks in its own order.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace udf {

class TSourceTree;

struct TInterleavedPiece {
  std::uint8_t Stream = 0;  // index into TInterleaving::Streams
  std::uint64_t Offset = 0; // byte offset in that stream file
  std::uint64_t Length = 0; // bytes, a multiple of the 2048-byte block
};

struct TInterleaving {
  // Paths are '/'-separated, relative to the folder given to AddTree, in the
  // source's own spelling.
  std::string Interleaved;
  std::array<std::string, 2> Streams;
  // In the interleaved file's byte order; together they cover each stream
  // exactly once, in order.
  std::vector<TInterleavedPiece> Pieces;
};

// An interleaving checked against a scanned tree, its files as tree nodes.
struct TSharedInterleaving {
  std::uint32_t Interleaved = 0;
  std::array<std::uint32_t, 2> Streams{};
  std::vector<TInterleavedPiece> Pieces;
};

// Throws EUdfError naming the file when a path is not a regular file of the
// tree, a file is named twice or is already shared, a piece is not whole
// blocks, the pieces do not cover both streams exactly and in order, or the
// interleaved file's size differs from the sum of the streams'.
TSharedInterleaving ResolveInterleaving(const TSourceTree &ATree, const TInterleaving &AInterleaving);

} // namespace udf
