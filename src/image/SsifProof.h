// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The proof that a .ssif holds nothing but its two streams' extents in a
// given order: every byte of it read and compared with the stream bytes the
// pieces name. A table alone is never trusted: sharing a .ssif that differs
// from its streams would make a corrupt image.

#include "image/SsifInterleaving.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The offset of the first byte of AInterleaved that differs from the
// pieces of AStreams (the end of the shorter when the sizes differ), or
// nullopt when the two are equal byte for byte. ACheckStop is called
// between reads and may throw to stop the proof. Throws ESsifNotShared
// when a file cannot be opened or read. With AProbeBytes, only the first
// that many bytes of each of the first two pieces are compared: enough to
// tell which order and which dependent stream a .ssif follows, no proof.
std::optional<std::uint64_t> FirstSsifDifference(const std::string &AInterleaved,
                                                 const std::array<std::string, 2> &AStreams,
                                                 const std::vector<TSsifPiece> &APieces,
                                                 const std::function<void()> &ACheckStop = {},
                                                 std::uint64_t AProbeBytes = 0);
