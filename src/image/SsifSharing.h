// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which .ssif files of a movie folder hold nothing but their clip's two
// streams interleaved, so that the image can store those bytes once: for
// each BDMV/STREAM/SSIF/*.ssif (any letter case) the base clip of its name
// and a dependent clip whose sizes add up to it, their .clpi extent start
// points, and a byte-for-byte proof. A .ssif that fails any step is imaged
// as an ordinary file, with the reason.

#include "image/SsifInterleaving.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Paths are '/'-separated, relative to the folder searched, as spelled there.
struct TSharedSsif {
  std::string Interleaved;
  std::array<std::string, 2> Streams; // base view, dependent view
  std::vector<TSsifPiece> Pieces;     // in the .ssif's byte order
  std::uint64_t Size = 0;             // of the .ssif: what sharing saves
};

struct TUnsharedSsif {
  std::string Interleaved;
  std::string Reason;
};

struct TSsifSharing {
  std::vector<TSharedSsif> Shared;
  std::vector<TUnsharedSsif> Unshared;
};

// True for a relative path the image leaves out.
using TLeftOutPath = std::function<bool(const std::string &ARelative)>;

enum class TSsifProof {
  Full,  // every byte compared before a .ssif counts as shared
  Probe, // the tables, sizes and each .ssif's first bytes only: the pieces
         // to share, which ProveSharedSsif must prove before an image that
         // shares them may be called done
};

// ACheckStop is called during the proofs and may throw to stop the search.
TSsifSharing FindSharedSsif(const std::string &AFolder, const TLeftOutPath &AIsLeftOut = {},
                            const std::function<void()> &ACheckStop = {}, TSsifProof AProof = TSsifProof::Full);

// Proves a .ssif that a probe found, byte for byte: throws ESsifNotShared
// with the reason when it is not its pieces exactly.
void ProveSharedSsif(const std::string &AFolder, const TSharedSsif &AShared,
                     const std::function<void()> &ACheckStop = {});

// "00001.ssif stored once with 00001.m2ts and 00002.m2ts: 21.3 GiB saved"
std::string SharedSsifLine(const TSharedSsif &AShared);
// "00001.ssif stored in full: <reason>"
std::string UnsharedSsifLine(const TUnsharedSsif &AUnshared);
