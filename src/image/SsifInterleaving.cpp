// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/SsifInterleaving.h"

#include <cstddef>

namespace {

// The extents of one stream in bytes, checked against its size and blocks.
std::vector<std::uint64_t> ExtentLengths(const TStreamExtents &AStream)
{
  const std::vector<std::uint32_t> &points = AStream.StartPoints;
  if (points.empty())
    throw ESsifNotShared(AStream.Name + " has no extent start points");
  if (points.front() != 0)
    throw ESsifNotShared("the extent start points of " + AStream.Name + " do not begin at its first packet");
  std::vector<std::uint64_t> lengths;
  lengths.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::uint64_t start = points[i] * SourcePacketSize;
    const std::uint64_t end = i + 1 < points.size() ? points[i + 1] * SourcePacketSize : AStream.Size;
    if (end <= start)
      throw ESsifNotShared(i + 1 < points.size()
                               ? "the extent start points of " + AStream.Name + " do not rise"
                               : "the extent start points of " + AStream.Name + " reach past its end");
    if ((end - start) % SsifBlockSize != 0)
      throw ESsifNotShared("extent " + std::to_string(i) + " of " + AStream.Name +
                           " is not a whole number of 2048-byte blocks");
    lengths.push_back(end - start);
  }
  return lengths;
}

} // namespace

std::vector<TSsifPiece> InterleaveExtents(const TStreamExtents &ABase, const TStreamExtents &ADependent,
                                          bool ADependentFirst)
{
  const std::vector<std::uint64_t> base = ExtentLengths(ABase);
  const std::vector<std::uint64_t> dependent = ExtentLengths(ADependent);
  if (base.size() != dependent.size())
    throw ESsifNotShared(ABase.Name + " has " + std::to_string(base.size()) + " extents, " + ADependent.Name + " " +
                         std::to_string(dependent.size()));
  std::vector<TSsifPiece> pieces;
  pieces.reserve(2 * base.size());
  std::uint64_t baseOffset = 0;
  std::uint64_t dependentOffset = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const TSsifPiece basePiece{0, baseOffset, base[i]};
    const TSsifPiece dependentPiece{1, dependentOffset, dependent[i]};
    pieces.push_back(ADependentFirst ? dependentPiece : basePiece);
    pieces.push_back(ADependentFirst ? basePiece : dependentPiece);
    baseOffset += base[i];
    dependentOffset += dependent[i];
  }
  return pieces;
}
