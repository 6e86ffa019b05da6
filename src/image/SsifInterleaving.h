// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The byte order of a 3D clip's .ssif as its two .clpi files describe it:
// the base view's .m2ts and the dependent view's .m2ts cut at their extent
// start points and taken in turn, one extent of each per pair. Only a table
// that cuts both streams into whole 2048-byte blocks, pair for pair, yields
// an interleaving; anything else is refused with the reason.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Why a .ssif cannot be shared; the message is the reason as a note shows it.
class ESsifNotShared : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

constexpr std::uint64_t SourcePacketSize = 192;
constexpr std::uint64_t SsifBlockSize = 2048;

// A stream's name (as notes show it), size in bytes and extent start
// points in source packets.
struct TStreamExtents {
  std::string Name;
  std::uint64_t Size = 0;
  std::vector<std::uint32_t> StartPoints;
};

// Stream 0 is the base view, 1 the dependent view.
struct TSsifPiece {
  std::uint8_t Stream = 0;
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;

  bool operator==(const TSsifPiece &) const = default;
};

// The pieces of the .ssif in its byte order: the dependent view's extent
// first in each pair (as discs lay it out), or the base view's. Throws
// ESsifNotShared when the tables are inconsistent.
std::vector<TSsifPiece> InterleaveExtents(const TStreamExtents &ABase, const TStreamExtents &ADependent,
                                          bool ADependentFirst);
