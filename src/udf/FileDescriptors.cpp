// SPDX-License-Identifier: GPL-3.0-or-later
// File structures (ECMA-167 part 4): file set, file entries and file
// identifiers, plus the revision table they depend on.

#include "udf/ByteWriter.h"
#include "udf/Descriptors.h"
#include "udf/OstaString.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace udf {

namespace {

constexpr std::uint16_t TagFileSet = 256;
constexpr std::uint16_t TagFileIdentifier = 257;
constexpr std::uint16_t TagAllocationExtent = 258;
constexpr std::uint16_t TagFileEntry = 261;
constexpr std::uint16_t TagExtendedFileEntry = 266;

constexpr std::uint8_t FileTypeDirectory = 4;
constexpr std::uint8_t FileTypeRegular = 5;
constexpr std::uint8_t FileTypeMetadata = 250;
constexpr std::uint8_t FileTypeMetadataMirror = 251;

constexpr std::uint16_t ShortAllocation = 0;
constexpr std::uint16_t LongAllocation = 1;

constexpr std::size_t FileEntryHeader = 176;
constexpr std::size_t ExtendedFileEntryHeader = 216;
constexpr std::size_t AllocationExtentHeader = 24;

// Extent type 3 (ECMA-167 4/14.14.1.1): the next extent of allocation descriptors.
constexpr std::uint32_t NextAllocationExtent = 3u << 30;

void PutImplementationId(std::uint8_t *AAt)
{
  const std::uint8_t suffix[8] = {4, 5, 0, 0, 0, 0, 0, 0}; // UNIX, Linux
  PutRegId(AAt, "*Ostrail", suffix);
}

void PutDomainId(std::uint8_t *AAt, const TVolumeFacts &AFacts)
{
  const auto revision = AFacts.Revision.Number;
  const std::uint8_t suffix[8] = {static_cast<std::uint8_t>(revision), static_cast<std::uint8_t>(revision >> 8)};
  PutRegId(AAt, "*OSTA UDF Compliant", suffix);
}

void PutLongAd(std::uint8_t *AAt, std::uint32_t ALength, std::uint32_t ABlock, std::uint16_t APartition,
               std::uint32_t AUniqueIdLow = 0)
{
  Put32(AAt, ALength);
  Put32(AAt + 4, ABlock);
  Put16(AAt + 8, APartition);
  Put16(AAt + 10, 0);          // ADImpUse flags
  Put32(AAt + 12, AUniqueIdLow); // UDF 2.3.4.3: lower half of the Unique ID
}

void PutShortAd(std::uint8_t *AAt, std::uint32_t ALength, std::uint32_t ABlock)
{
  Put32(AAt, ALength);
  Put32(AAt + 4, ABlock);
}

// ICB tag (ECMA-167 4/14.6; UDF 2.3.5): strategy 4, one entry.
void PutIcbTag(std::uint8_t *AAt, std::uint8_t AFileType, std::uint16_t AFlags)
{
  Put16(AAt + 4, 4);
  Put16(AAt + 8, 1);
  AAt[11] = AFileType;
  Put16(AAt + 18, AFlags);
}

// Field offsets that differ between File Entry (ECMA-167 4/14.9) and
// Extended File Entry (4/14.17).
struct TEntryShape {
  bool Extended;
  std::size_t Header, Access, Modification, Creation, Attribute, Checkpoint, Implementation, UniqueId, EaLength,
      AdLength, BlocksRecorded;
};

constexpr TEntryShape FileEntryShape{false, FileEntryHeader, 72, 84, 0, 96, 108, 128, 160, 168, 172, 64};
constexpr TEntryShape ExtendedEntryShape{true, ExtendedFileEntryHeader, 80, 92, 104, 116, 128, 168, 200, 208, 212, 72};

const TEntryShape &ShapeFor(const TRevisionTraits &ARevision)
{
  return ARevision.ExtendedEntries ? ExtendedEntryShape : FileEntryShape;
}

struct TEntryHeader {
  std::uint8_t FileType;
  std::uint16_t AllocationType;
  std::uint16_t Permissions;
  std::uint16_t LinkCount;
  std::uint64_t Length;
  std::uint64_t BlocksRecorded;
  std::uint64_t UniqueId;
  std::int64_t Access, Modification, Attribute;
};

// Fills everything of an (E)FE except the allocation descriptors.
void PutEntryHeader(std::uint8_t *AOut, const TEntryShape &AShape, const TEntryHeader &AEntry)
{
  PutIcbTag(AOut + 16, AEntry.FileType, AEntry.AllocationType);
  Put32(AOut + 36, 0xFFFFFFFF); // no owner (UDF 3.3.3.1)
  Put32(AOut + 40, 0xFFFFFFFF);
  Put32(AOut + 44, AEntry.Permissions);
  Put16(AOut + 48, AEntry.LinkCount);
  Put64(AOut + 56, AEntry.Length);
  if (AShape.Extended)
    Put64(AOut + 64, AEntry.Length); // object size: no streams
  Put64(AOut + AShape.BlocksRecorded, AEntry.BlocksRecorded);
  PutTimestamp(AOut + AShape.Access, AEntry.Access);
  PutTimestamp(AOut + AShape.Modification, AEntry.Modification);
  if (AShape.Extended)
    PutTimestamp(AOut + AShape.Creation, AEntry.Modification);
  PutTimestamp(AOut + AShape.Attribute, AEntry.Attribute);
  Put32(AOut + AShape.Checkpoint, 1);
  PutImplementationId(AOut + AShape.Implementation);
  Put64(AOut + AShape.UniqueId, AEntry.UniqueId);
  Put32(AOut + AShape.EaLength, 0);
}

std::uint16_t EntryTag(const TEntryShape &AShape)
{
  return AShape.Extended ? TagExtendedFileEntry : TagFileEntry;
}

std::size_t AllocationDescriptorSize(const TRevisionTraits &ARevision)
{
  // 2.50 entries live in the metadata partition, so file bodies need long_ads
  // naming the physical partition (UDF 2.2.13).
  return ARevision.MetadataPartition ? 16 : 8;
}

} // namespace

TRevisionTraits RevisionTraits(int ARevision)
{
  switch (ARevision) {
  case 0x102: return {0x0102, 2, "NSR02", false, false};
  case 0x150: return {0x0150, 2, "NSR02", false, false};
  case 0x200: return {0x0200, 3, "NSR03", true, false};
  case 0x201: return {0x0201, 3, "NSR03", true, false};
  case 0x250: return {0x0250, 3, "NSR03", true, true};
  default: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "UDF revision 0x%X is not supported", static_cast<unsigned>(ARevision));
  throw std::invalid_argument(text);
}

const std::vector<int> &SupportedRevisions()
{
  static const std::vector<int> revisions{0x102, 0x150, 0x200, 0x201, 0x250};
  return revisions;
}

std::size_t EntryAdSlots(const TRevisionTraits &ARevision)
{
  return (BlockSize - ShapeFor(ARevision).Header) / AllocationDescriptorSize(ARevision);
}

std::size_t AllocationExtentAdSlots(const TRevisionTraits &ARevision)
{
  return (BlockSize - AllocationExtentHeader) / AllocationDescriptorSize(ARevision);
}

namespace {

// Writes a file's allocation descriptors, then the continuation if any;
// returns their length in bytes. A continuation extent is one block long
// (UDF 2.3.11: an allocation extent never exceeds a block) and lies in the
// partition of the entries.
std::size_t PutFileAds(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::span<const TExtentRun> AExtents,
                       std::optional<std::uint32_t> AContinuation)
{
  const bool longAds = AFacts.Revision.MetadataPartition;
  std::uint8_t *ad = AOut;
  for (const TExtentRun &extent : AExtents) {
    if (longAds) {
      PutLongAd(ad, extent.Length, extent.Block, 0);
      ad += 16;
    } else {
      PutShortAd(ad, extent.Length, extent.Block);
      ad += 8;
    }
  }
  if (AContinuation) {
    if (longAds) {
      PutLongAd(ad, NextAllocationExtent | BlockSize, *AContinuation, FileStructurePartition(AFacts));
      ad += 16;
    } else {
      PutShortAd(ad, NextAllocationExtent | BlockSize, *AContinuation);
      ad += 8;
    }
  }
  return static_cast<std::size_t>(ad - AOut);
}

} // namespace

std::vector<TExtentRun> ContiguousExtents(std::uint32_t ABlock, std::uint64_t ALength)
{
  std::vector<TExtentRun> extents;
  while (ALength > 0) {
    const auto length = static_cast<std::uint32_t>(ALength < MaxExtentLength ? ALength : MaxExtentLength);
    extents.push_back({ABlock, length});
    ABlock += MaxExtentLength / BlockSize;
    ALength -= length;
  }
  return extents;
}

// ECMA-167 4/14.1; UDF 2.3.2.
void EncodeFileSet(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ABlock)
{
  PutTimestamp(AOut + 16, AFacts.RecordingTime);
  Put16(AOut + 28, 3);
  Put16(AOut + 30, 3);
  Put32(AOut + 32, 1);
  Put32(AOut + 36, 1);
  PutCharspec(AOut + 48);
  PutDString(AOut + 112, 128, AFacts.LabelCs0);
  PutCharspec(AOut + 240);
  PutDString(AOut + 304, 32, AFacts.ShortLabelCs0);
  PutLongAd(AOut + 400, BlockSize, AFacts.RootEntryBlock, FileStructurePartition(AFacts));
  PutDomainId(AOut + 416, AFacts);
  FinishTag(AOut, TagFileSet, AFacts.Revision.DescriptorVersion, ABlock, 512);
}

// UDF 2.2.13: the metadata file and its mirror are EFEs with one short_ad.
void EncodeMetadataFileEntry(std::uint8_t *AOut, const TVolumeFacts &AFacts, bool AMirror, std::uint32_t ABlock,
                             std::uint32_t AExtentBlock)
{
  const TEntryShape &shape = ExtendedEntryShape;
  const std::uint64_t length = static_cast<std::uint64_t>(AFacts.MetadataLength) * BlockSize;
  TEntryHeader header{AMirror ? FileTypeMetadataMirror : FileTypeMetadata,
                      ShortAllocation,
                      0,
                      0,
                      length,
                      AFacts.MetadataLength,
                      0,
                      AFacts.RecordingTime,
                      AFacts.RecordingTime,
                      AFacts.RecordingTime};
  PutEntryHeader(AOut, shape, header);
  Put32(AOut + shape.AdLength, 8);
  PutShortAd(AOut + shape.Header, static_cast<std::uint32_t>(length), AExtentBlock);
  FinishTag(AOut, TagExtendedFileEntry, AFacts.Revision.DescriptorVersion, ABlock, shape.Header + 8);
}

// The access and attribute times of an entry hold its modification time.
// A source's access time moves whenever anything reads it (a scan, a
// backup, a media indexer, this program), and its change time whenever its
// mode, owner or links change (chmod, a new hard link) and with every copy,
// which cannot set it (`cp -a`); an image that recorded either would change
// while the movie did not. Its bytes are a function of the movie's
// contents, names, sizes and modification times alone.
std::int64_t UnmovingTimeOf(const TEntryFacts &AEntry)
{
  return AEntry.ModificationTime;
}

void EncodeFileEntry(std::uint8_t *AOut, const TVolumeFacts &AFacts, const TEntryFacts &AEntry)
{
  const TEntryShape &shape = ShapeFor(AFacts.Revision);
  const bool longAds = !AEntry.IsDirectory && AFacts.Revision.MetadataPartition;
  TEntryHeader header{AEntry.IsDirectory ? FileTypeDirectory : FileTypeRegular,
                      longAds ? LongAllocation : ShortAllocation,
                      AEntry.Permissions,
                      AEntry.LinkCount,
                      AEntry.Length,
                      (AEntry.Length + BlockSize - 1) / BlockSize,
                      AEntry.UniqueId,
                      UnmovingTimeOf(AEntry),
                      AEntry.ModificationTime,
                      UnmovingTimeOf(AEntry)};
  PutEntryHeader(AOut, shape, header);

  std::uint8_t *ad = AOut + shape.Header;
  std::size_t adLength = 0;
  if (AEntry.IsDirectory) {
    // Directories live in the partition of the entries, one extent each.
    if (AEntry.Length > 0) {
      PutShortAd(ad, static_cast<std::uint32_t>(AEntry.Length), AEntry.DataBlock);
      adLength = 8;
    }
  } else if (!AEntry.Extents.empty() || AEntry.Continuation) {
    adLength = PutFileAds(ad, AFacts, AEntry.Extents, AEntry.Continuation);
  } else {
    adLength = PutFileAds(ad, AFacts, ContiguousExtents(AEntry.DataBlock, AEntry.Length), std::nullopt);
  }
  if (shape.Header + adLength > BlockSize)
    throw std::logic_error("Allocation descriptors overrun their file entry");
  Put32(AOut + shape.AdLength, static_cast<std::uint32_t>(adLength));
  FinishTag(AOut, EntryTag(shape), AFacts.Revision.DescriptorVersion, AEntry.Block, shape.Header + adLength);
}

// ECMA-167 4/14.5; UDF 2.3.11 (the previous extent's location stays 0).
void EncodeAllocationExtent(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ABlock,
                            std::span<const TExtentRun> AExtents, std::optional<std::uint32_t> AContinuation)
{
  const std::size_t adLength = PutFileAds(AOut + AllocationExtentHeader, AFacts, AExtents, AContinuation);
  if (AllocationExtentHeader + adLength > BlockSize)
    throw std::logic_error("Allocation descriptors overrun their allocation extent");
  Put32(AOut + 16, 0);
  Put32(AOut + 20, static_cast<std::uint32_t>(adLength));
  FinishTag(AOut, TagAllocationExtent, AFacts.Revision.DescriptorVersion, ABlock, AllocationExtentHeader + adLength);
}

std::size_t IdentifierLength(std::size_t AIdentifierLength, std::uint64_t AOffset)
{
  std::size_t length = (38 + AIdentifierLength + 3) & ~std::size_t{3};
  const std::uint64_t end = AOffset + length;
  const std::uint64_t left = (BlockSize - end % BlockSize) % BlockSize;
  // UDF 2.3.4.4: keep the next descriptor tag from straddling a block
  // boundary by growing this FID's implementation use past it.
  if (left > 0 && left < 16)
    length += 32 + left;
  return length;
}

// ECMA-167 4/14.4; UDF 2.3.4.
std::size_t EncodeFileIdentifier(std::uint8_t *AOut, const TVolumeFacts &AFacts, const TIdentifierFacts &AFid,
                                 std::uint32_t ADirectoryBlock, std::uint64_t AOffset)
{
  const std::size_t nameLength = AFid.Identifier ? AFid.Identifier->size() : 0;
  const std::size_t length = IdentifierLength(nameLength, AOffset);
  const std::size_t plain = (38 + nameLength + 3) & ~std::size_t{3};
  const std::size_t implementationUse = length - plain; // 0, or 32 + the bytes skipped
  std::memset(AOut, 0, length);
  Put16(AOut + 16, 1);
  AOut[18] = AFid.Characteristics;
  AOut[19] = static_cast<std::uint8_t>(nameLength);
  PutLongAd(AOut + 20, BlockSize, AFid.EntryBlock, FileStructurePartition(AFacts),
            static_cast<std::uint32_t>(AFid.UniqueId));
  Put16(AOut + 36, static_cast<std::uint16_t>(implementationUse));
  if (implementationUse > 0)
    PutImplementationId(AOut + 38);
  if (nameLength > 0)
    std::memcpy(AOut + 38 + implementationUse, AFid.Identifier->data(), nameLength);
  const auto block = static_cast<std::uint32_t>(ADirectoryBlock + AOffset / BlockSize);
  FinishTag(AOut, TagFileIdentifier, AFacts.Revision.DescriptorVersion, block, length);
  return length;
}

} // namespace udf
