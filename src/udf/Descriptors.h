// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Encoders for every descriptor a read-only UDF image holds. Each fills a
// zeroed block buffer and finishes its tag (checksum and CRC), so what comes
// out is ready to be written.

#include "udf/Revision.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace udf {

constexpr std::uint32_t BlockSize = 2048;

// Volume-wide facts the descriptors repeat.
struct TVolumeFacts {
  TRevisionTraits Revision;
  std::string LabelCs0;            // the volume name in CS0
  std::string ShortLabelCs0;       // as much of it as the 32-byte identifiers hold
  std::int64_t RecordingTime = 0;  // seconds since 1970, UTC
  std::uint64_t VolumeSetSerial = 0;
  std::uint32_t PartitionStart = 0;  // sector
  std::uint32_t PartitionLength = 0; // blocks
  std::uint32_t MetadataLength = 0;  // blocks of the metadata file (2.50)
  std::uint32_t MirrorStart = 0;     // partition block of the mirror copy (2.50)
  std::uint32_t MetadataStart = 0;   // partition block of the metadata file (2.50)
  std::uint32_t RootEntryBlock = 0;  // in the partition the file structures use
  std::uint32_t FileCount = 0;
  std::uint32_t DirectoryCount = 0;
  std::uint64_t NextUniqueId = 16;
  std::uint32_t LastSector = 0;      // the closing anchor's sector
  // The writer's own bytes in the Implementation Use of the LV Information
  // (UDF 2.2.7.2.7), which every reader passes over: what a front-end
  // records of the image (src/catalog). Zero when nothing is recorded.
  std::array<std::uint8_t, 128> ImplementationUse{};
};

// Partition reference through which file structures are addressed:
// the metadata partition (map 1) in 2.50, the physical partition (map 0) before.
inline std::uint16_t FileStructurePartition(const TVolumeFacts &AFacts)
{
  return AFacts.Revision.MetadataPartition ? 1 : 0;
}

// Descriptor tag (ECMA-167 3/7.2): serial number, CRC over bytes
// [16, ALength), then the checksum, which covers the CRC.
void FinishTag(std::uint8_t *ADescriptor, std::uint16_t AIdentifier, std::uint16_t AVersion,
               std::uint32_t ALocation, std::size_t ALength);

// timestamp (ECMA-167 1/7.3): UTC, whole seconds.
void PutTimestamp(std::uint8_t *AAt, std::int64_t ASeconds);

// Volume structures; AOut is one zeroed 2048-byte sector.
void EncodeVolumeStructureDescriptor(std::uint8_t *AOut, const char *AIdentifier);
void EncodeAnchor(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);
void EncodePrimaryVolume(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);
void EncodeImplementationUseVolume(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);
void EncodePartition(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);
void EncodeLogicalVolume(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);
void EncodeUnallocatedSpace(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);
void EncodeTerminating(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ALocation);
void EncodeLogicalVolumeIntegrity(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector);

// File structures.
void EncodeFileSet(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ABlock);

// The 2.50 metadata file (AMirror false) or its mirror, in physical partition
// block ABlock, describing AExtentBlock .. + MetadataLength.
void EncodeMetadataFileEntry(std::uint8_t *AOut, const TVolumeFacts &AFacts, bool AMirror,
                             std::uint32_t ABlock, std::uint32_t AExtentBlock);

// One extent of a file body: a run of physical partition blocks.
struct TExtentRun {
  std::uint32_t Block = 0;
  std::uint32_t Length = 0; // bytes, at most MaxExtentLength

  bool operator==(const TExtentRun &) const = default;
};

struct TEntryFacts {
  bool IsDirectory = false;
  std::uint32_t Block = 0;          // where the entry itself lives
  std::uint64_t Length = 0;         // file size, or length of the directory's identifiers
  std::uint32_t DataBlock = 0;      // first block of the body or of the identifiers
  std::uint16_t LinkCount = 1;
  std::uint16_t Permissions = 0;
  std::uint64_t UniqueId = 0;
  std::int64_t ModificationTime = 0;
  // A file's extents held in the entry itself; when empty, the body is one
  // contiguous run from DataBlock, split at MaxExtentLength.
  std::span<const TExtentRun> Extents;
  // Where the file's further allocation descriptors continue (an Allocation
  // Extent Descriptor), in the partition that holds the entries.
  std::optional<std::uint32_t> Continuation;
};

// A contiguous body from ABlock: one extent per MaxExtentLength bytes, the
// last holding the exact remainder (readers take the extents' sum as the
// file's length).
std::vector<TExtentRun> ContiguousExtents(std::uint32_t ABlock, std::uint64_t ALength);

// How many allocation descriptors of a file fit in its entry, and in an
// Allocation Extent Descriptor (ECMA-167 4/14.5), continuation included.
std::size_t EntryAdSlots(const TRevisionTraits &ARevision);
std::size_t AllocationExtentAdSlots(const TRevisionTraits &ARevision);

// Largest extent: 30-bit length, whole blocks (ECMA-167 4/14.14.1.1).
constexpr std::uint32_t MaxExtentLength = 0x3FFFF800;

void EncodeFileEntry(std::uint8_t *AOut, const TVolumeFacts &AFacts, const TEntryFacts &AEntry);

// An Allocation Extent Descriptor in block ABlock of the partition that
// holds the entries, listing AExtents, then AContinuation if there is one.
void EncodeAllocationExtent(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ABlock,
                            std::span<const TExtentRun> AExtents, std::optional<std::uint32_t> AContinuation);

struct TIdentifierFacts {
  std::uint8_t Characteristics = 0; // bit 1 directory, bit 3 parent
  const std::string *Identifier = nullptr; // CS0, null for the parent entry
  std::uint32_t EntryBlock = 0;
  std::uint64_t UniqueId = 0;
};

// Length of a File Identifier Descriptor placed at AOffset of its directory.
std::size_t IdentifierLength(std::size_t AIdentifierLength, std::uint64_t AOffset);

// Writes one FID at AOut (which points at AOffset of the directory's data);
// ADirectoryBlock is the first block of that data. Returns its length.
std::size_t EncodeFileIdentifier(std::uint8_t *AOut, const TVolumeFacts &AFacts, const TIdentifierFacts &AFid,
                                 std::uint32_t ADirectoryBlock, std::uint64_t AOffset);

} // namespace udf
