// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The plan of an image: where every descriptor, entry, directory and file
// body goes, computed from the scanned tree alone before any byte is
// produced. Pure: no I/O, so it can be tested on its own.

#include "udf/Descriptors.h"
#include "udf/SourceTree.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace udf {

// Where one tree node lands. Blocks count in the partition through which file
// structures are addressed (the metadata partition in 2.50); a file's
// DataBlock counts in the physical partition.
struct TPlacement {
  static constexpr std::uint32_t Contiguous = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t EntryBlock = 0;
  std::uint32_t DataBlock = 0;
  // Files of an interleaving: index into TLayout::ExplicitExtents; other
  // files' bodies are one run from DataBlock.
  std::uint32_t Extents = Contiguous;
  // Allocation Extent Descriptors that continue the entry's descriptors:
  // AedCount blocks from FirstAedBlock, in the entries' partition.
  std::uint32_t FirstAedBlock = 0;
  std::uint32_t AedCount = 0;
  // Bytes of identifiers, directories only: at most MaxExtentLength.
  std::uint32_t DirectoryLength = 0;
  // Entries are numbered from 16 in tree order, the root 0: fewer than 2^32
  // nodes never reach a number beyond 32 bits.
  std::uint32_t UniqueId = 0;
  std::uint16_t LinkCount = 1;
};

enum class TMetadataKind : std::uint8_t { FileSet, FileSetTerminator, Entry, DirectoryData, AllocationExtent };

// What a block of the file-structure area holds: 8 bytes, as there is one
// per file and folder at least.
struct TMetadataBlock {
  TMetadataKind Kind : 8 = TMetadataKind::FileSet;
  // Block within the directory's identifiers (below 2^19), or the node's
  // n-th allocation extent (below 2^24: PlanLayout refuses more).
  std::uint32_t Index : 24 = 0;
  std::uint32_t Node = 0;
};

// A stretch of the physical partition filled from one source file.
struct TBodyPiece {
  std::uint32_t Node = 0;
  std::uint32_t Block = 0;      // physical partition block
  std::uint64_t FileOffset = 0; // where in the source file the stretch starts
  std::uint64_t Length = 0;     // bytes
};

struct TLayout {
  TVolumeFacts Facts;
  std::vector<TPlacement> Placements;        // one per tree node
  std::vector<TMetadataBlock> MetadataBlocks; // index = block number
  std::vector<std::uint32_t> FileOrder;      // nodes with a body of their own, in tree order
  std::vector<TBodyPiece> Bodies;            // every stretch of file bytes, in block order
  std::vector<std::vector<TExtentRun>> ExplicitExtents; // see TPlacement::Extents
  std::uint32_t FileDataStart = 0;           // physical partition block
  std::uint64_t SectorCount = 0;             // the whole image

  std::uint64_t ImageSize() const { return SectorCount * BlockSize; }
};

constexpr std::uint32_t PartitionStartSector = 288; // a multiple of the 32-sector BD ECC block
constexpr std::uint32_t AnchorSector = 256;
constexpr std::uint32_t MinimumSectorCount = 300;    // some readers refuse smaller images
constexpr std::uint32_t MetadataAllocationUnit = 32; // blocks

// File bodies of at least AlignedBodyMinimum bytes start at an image offset
// that is a multiple of BodyAlignment (at the cost of at most one padding
// sector each): file systems that share blocks between files (XFS, btrfs)
// can then clone a body from its source instead of copying it. Smaller
// bodies stay packed, so a tree of small files is as compact as ever, and an
// aligned body wastes at most 3%. Measured on XFS: below about 200 KB cloning
// a body is no faster than copying it (tens of microseconds either way), but
// the clip and playlist files of a movie folder, shared, keep its image's
// extra space under 1%; from 300 KB up cloning is far faster (2 MB: 140
// against 2878 us).
constexpr std::uint32_t BodyAlignment = 4096;
constexpr std::uint64_t AlignedBodyMinimum = 64 * 1024;

// The extents of a file's body as its entry and allocation extents list
// them; AScratch holds them when the layout does not.
std::span<const TExtentRun> FileExtents(const TLayout &ALayout, const TSourceTree &ATree, std::uint32_t ANode,
                                        std::vector<TExtentRun> &AScratch);

// The part of AExtents that the entry (AAllocationExtent -1) or its n-th
// allocation extent lists, and whether a continuation follows.
struct TAdSlice {
  std::span<const TExtentRun> Extents;
  bool Continued = false;
};
TAdSlice AdSlice(std::span<const TExtentRun> AExtents, const TRevisionTraits &ARevision, int AAllocationExtent);

// How many allocation extents a file of AExtentCount extents needs.
std::uint32_t AllocationExtentCount(std::uint64_t AExtentCount, const TRevisionTraits &ARevision);

// The length of the identifier list of a directory.
std::uint64_t DirectoryLength(const TSourceTree &ATree, std::uint32_t ANode);

// Throws EUdfError when the tree does not fit UDF (a volume beyond 2^32
// blocks, a folder too large for one directory).
// AAlignedBodyMinimum: bodies of at least that many bytes are aligned to
// BodyAlignment (see above); 0 aligns every body. Interleaved pieces of at
// least that many bytes are placed so that their offsets in the image and in
// their stream file share their place in a BodyAlignment block (a 2048-byte
// pad before a piece at most, which the interleaved file's extents skip): a
// file system that clones then shares all of the piece with its source but
// a partial block at either end. Measured on XFS (ostrail-bench-interleave-
// clone, 2 x 256 MiB in pieces of 1-4 MiB): packed without pads, the image
// took 5.1 times as long to write and 112 times the space (a quarter of the
// streams copied), for an image 0.04% smaller.
TLayout PlanLayout(const TSourceTree &ATree, const TRevisionTraits &ARevision, const std::string &ALabelCs0,
                   std::int64_t ARecordingTime, std::uint64_t AVolumeSetSerial,
                   std::uint64_t AAlignedBodyMinimum = AlignedBodyMinimum);

} // namespace udf
