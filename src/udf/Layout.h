// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The plan of an image: where every descriptor, entry, directory and file
// body goes, computed from the scanned tree alone before any byte is
// produced. Pure: no I/O, so it can be tested on its own.

#include "udf/Descriptors.h"
#include "udf/SourceTree.h"

#include <cstdint>
#include <vector>

namespace udf {

// Where one tree node lands. Blocks count in the partition through which file
// structures are addressed (the metadata partition in 2.50); a file's
// DataBlock counts in the physical partition.
struct TPlacement {
  std::uint32_t EntryBlock = 0;
  std::uint32_t DataBlock = 0;
  std::uint64_t DirectoryLength = 0; // bytes of identifiers, directories only
  std::uint64_t UniqueId = 0;
  std::uint16_t LinkCount = 1;
};

enum class TMetadataKind : std::uint8_t { FileSet, FileSetTerminator, Entry, DirectoryData };

// What a block of the file-structure area holds.
struct TMetadataBlock {
  TMetadataKind Kind = TMetadataKind::FileSet;
  std::uint32_t Node = 0;
  std::uint32_t Index = 0; // block within the directory's identifiers
};

struct TLayout {
  TVolumeFacts Facts;
  std::vector<TPlacement> Placements;        // one per tree node
  std::vector<TMetadataBlock> MetadataBlocks; // index = block number
  std::vector<std::uint32_t> FileOrder;      // nodes with a body, in block order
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

// The length of the identifier list of a directory.
std::uint64_t DirectoryLength(const TSourceTree &ATree, std::uint32_t ANode);

// Throws EUdfError when the tree does not fit UDF (a file too large for one
// entry, a volume beyond 2^32 blocks).
// AAlignedBodyMinimum: bodies of at least that many bytes are aligned to
// BodyAlignment (see above); 0 aligns every body.
TLayout PlanLayout(const TSourceTree &ATree, const TRevisionTraits &ARevision, const std::string &ALabelCs0,
                   std::int64_t ARecordingTime, std::uint64_t AVolumeSetSerial,
                   std::uint64_t AAlignedBodyMinimum = AlignedBodyMinimum);

} // namespace udf
