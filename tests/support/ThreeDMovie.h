// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A 3D movie folder as a disc backup holds it: per clip a base-view and a
// dependent-view .m2ts of 192-byte source packets, their .clpi files with
// extent start points in ExtensionData (entry 2/4, as libbluray parses it),
// and BDMV/STREAM/SSIF/<base>.ssif, the two streams interleaved extent by
// extent, dependent view first. Extents are whole aligned units (32 source
// packets, 6144 bytes) of varying length. Variants spoil one thing each.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

enum class TSsifVariant {
  Exact,
  OneByteDifferent,  // one byte of the .ssif flipped halfway through
  NoExtentTable,     // neither .clpi carries ExtensionData
  TableOffByOneUnit, // the dependent table's second start point one aligned unit late
  BaseViewFirst,     // the .ssif takes the base view's extent first in each pair
};

struct TThreeDClip {
  unsigned Base = 1;      // clip numbers, written as five digits
  unsigned Dependent = 2;
};

struct TThreeDMovie {
  std::vector<TThreeDClip> Clips{TThreeDClip{}};
  unsigned Extents = 6;           // per stream
  unsigned MaxUnitsPerExtent = 4; // each extent 1..this many aligned units
  TSsifVariant Variant = TSsifVariant::Exact;
  std::uint32_t Seed = 1;
  // Set: the base .clpi's extent start point count says this many, its
  // block and entry sized for the points it really holds (a damaged or
  // hostile file).
  std::optional<std::uint32_t> BaseCountClaimed;
};

struct TThreeDFiles {
  std::filesystem::path Ssif, Base, Dependent, BaseClipInfo, DependentClipInfo;
};

constexpr std::uint64_t AlignedUnitSize = 6144;

// Writes the BDMV tree below AFolder; returns each clip's files.
std::vector<TThreeDFiles> WriteThreeDMovie(const std::filesystem::path &AFolder, const TThreeDMovie &AMovie = {});
