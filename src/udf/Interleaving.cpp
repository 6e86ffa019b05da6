// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/Interleaving.h"

#include "udf/Descriptors.h"
#include "udf/SourceTree.h"
#include "udf/UdfError.h"

namespace udf {

namespace {

std::uint32_t RegularFile(const TSourceTree &ATree, const std::string &ARelative, const std::string &APrefix)
{
  const auto node = ATree.FindFile(ARelative);
  if (!node)
    throw EUdfError(APrefix + "'" + ARelative + "' is not a file of the image's tree");
  return *node;
}

bool AlreadyShared(const TSourceTree &ATree, std::uint32_t ANode)
{
  for (const TSharedInterleaving &shared : ATree.SharedInterleavings())
    if (shared.Interleaved == ANode || shared.Streams[0] == ANode || shared.Streams[1] == ANode)
      return true;
  return false;
}

} // namespace

TSharedInterleaving ResolveInterleaving(const TSourceTree &ATree, const TInterleaving &AInterleaving)
{
  TSharedInterleaving shared;
  const std::string prefix = "Cannot store '" + AInterleaving.Interleaved + "' once: ";
  shared.Interleaved = RegularFile(ATree, AInterleaving.Interleaved, prefix);
  for (std::size_t i = 0; i < 2; ++i)
    shared.Streams[i] = RegularFile(ATree, AInterleaving.Streams[i], prefix);
  if (shared.Streams[0] == shared.Streams[1] || shared.Interleaved == shared.Streams[0] ||
      shared.Interleaved == shared.Streams[1])
    throw EUdfError(prefix + "it and its two streams must be three different files");
  for (std::uint32_t node : {shared.Interleaved, shared.Streams[0], shared.Streams[1]})
    if (AlreadyShared(ATree, node))
      throw EUdfError(prefix + "'" + ATree.SourcePath(node) + "' is already part of another interleaving");

  std::array<std::uint64_t, 2> covered{0, 0};
  for (std::size_t i = 0; i < AInterleaving.Pieces.size(); ++i) {
    const TInterleavedPiece &piece = AInterleaving.Pieces[i];
    const std::string which = "piece " + std::to_string(i);
    if (piece.Stream > 1)
      throw EUdfError(prefix + which + " names stream " + std::to_string(piece.Stream) + " of 2");
    const std::string &stream = AInterleaving.Streams[piece.Stream];
    if (piece.Length == 0 || piece.Length % BlockSize != 0 || piece.Offset % BlockSize != 0)
      throw EUdfError(prefix + which + " of '" + stream + "' is not whole 2048-byte blocks (offset " +
                      std::to_string(piece.Offset) + ", " + std::to_string(piece.Length) + " bytes)");
    if (piece.Offset != covered[piece.Stream])
      throw EUdfError(prefix + which + " of '" + stream + "' starts at byte " + std::to_string(piece.Offset) +
                      ", where byte " + std::to_string(covered[piece.Stream]) + " comes next");
    covered[piece.Stream] += piece.Length;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint64_t size = ATree.Size(shared.Streams[i]);
    if (covered[i] != size)
      throw EUdfError(prefix + "its pieces cover " + std::to_string(covered[i]) + " bytes of '" +
                      AInterleaving.Streams[i] + "', which has " + std::to_string(size));
  }
  const std::uint64_t size = ATree.Size(shared.Interleaved);
  if (size != covered[0] + covered[1])
    throw EUdfError(prefix + "it has " + std::to_string(size) + " bytes, its streams together " +
                    std::to_string(covered[0] + covered[1]));
  shared.Pieces = AInterleaving.Pieces;
  return shared;
}

} // namespace udf
