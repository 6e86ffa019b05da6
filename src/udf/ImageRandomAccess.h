// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An optional third view of an image stream, for readers that jump: the
// bytes at any offset, answered from the plan as the sequential stream
// answers them (a mounted image read by a player). The region that holds an
// offset is found by a binary search over the plan's sorted regions.
// Metadata is rendered on demand, file bytes are read from their source at
// the planned offset. A stream offers it when a dynamic_cast finds it; one
// object is read either sequentially or through ReadAt, not both, and by
// one thread at a time.

#include <cstddef>
#include <cstdint>

class IImageRandomAccess {
public:
  virtual ~IImageRandomAccess() = default;

  // Copies the ACount bytes at AOffset into ABuffer and returns how many
  // were copied: fewer only where the image ends first. Throws EUdfError,
  // naming the file, when a source cannot be opened or read, or when its
  // size, modification or change time (or identity) is no longer what the
  // plan was made from; the check follows each read, so that bytes of a
  // file that changed meanwhile are never handed out.
  virtual std::size_t ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount) = 0;
};
