// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/UdfStructure.h"

#include "verify/LabelCheck.h"
#include "verify/UdfFields.h"

#include <cstring>
#include <optional>
#include <set>
#include <vector>

using namespace udfcheck;

namespace {

using TBlock = std::vector<std::uint8_t>;

// Anchors are read at this sector and at the image's last sector. Run needs more sectors than
// this, so sector 256 exists before CheckAnchors reads it. With exactly 257 sectors, the last
// sector is 256 itself, so both anchor reads land on the same sector.
constexpr std::uint32_t FirstAnchorSector = 256;
// Beyond any real tree; ends a walk through a damaged image that loops.
constexpr int MaxDepth = 256;
// Longer directories than this are damage, not a listing to load.
constexpr std::uint64_t MaxDirectoryLength = 256ull << 20;
constexpr std::uint8_t FileTypeDirectory = 4;
constexpr std::uint8_t FileTypeRegular = 5;
// Bits of a File Identifier's characteristics byte (byte 18). ParseIdentifiers masks 0x0C
// separately to skip deleted and parent entries.
constexpr std::uint8_t CharacteristicHidden = 0x01;
constexpr std::uint8_t CharacteristicDirectory = 0x02;
// The types SetUpMetadata expects in the entries named by the metadata partition map.
constexpr std::uint8_t FileTypeMetadata = 250;
constexpr std::uint8_t FileTypeMetadataMirror = 251;

// ECMA-167 4/14.6.6.
std::string FileTypeName(std::uint8_t AType)
{
  // Used only to word problem texts. Values not listed here, such as 1, 2, 3, 8 or 11, become
  // "unknown".
  switch (AType) {
  case 0: return "unspecified";
  case 4: return "a folder";
  case 5: return "a file";
  case 6: return "a block device";
  case 7: return "a character device";
  case 9: return "a FIFO";
  case 10: return "a socket";
  case 12: return "a symbolic link";
  case 250: return "the metadata file";
  case 251: return "the metadata mirror file";
  default: return "unknown";
  }
}

// One decoded allocation descriptor. Length is the low 30 bits and Type the top two bits of the
// descriptor's first field. Block is relative to partition reference Partition and goes through
// PhysicalSector, except for the anchor and integrity extents, whose Block is an absolute image
// sector.
struct TExtent {
  std::uint32_t Length = 0; // bytes
  std::uint32_t Block = 0;
  std::uint16_t Partition = 0;
  std::uint8_t Type = 0; // 0 recorded, 1 allocated, 2 neither, 3 continuation
};

// What ReadEntryAt takes from a File Entry or Extended File Entry. Ok becomes true only after the
// tag and every allocation descriptor have been read, so callers must test Ok before trusting the
// other fields. When Embedded is set, the bytes are in EmbeddedData and Extents stays empty.
struct TEntry {
  bool Ok = false;
  std::uint8_t FileType = 0;
  std::uint64_t Length = 0;
  std::int64_t ModificationTime = 0;
  bool Embedded = false;
  TBlock EmbeddedData;
  std::vector<TExtent> Extents;
};

// Holds references to the image, the report and the volume name, so all three must outlive it.
// Run's steps fill the fields that later steps read: the descriptor copies, the partition start
// and length, and the metadata extents.
class TStructureChecker {
public:
  TStructureChecker(const TImageFile &AImage, TVerifyReport &AReport, const std::optional<std::string> &AVolumeName,
                    bool ACompareMirror)
      : FImage(AImage), FReport(AReport), FVolumeName(AVolumeName), FCompareMirror(ACompareMirror)
  {
  }

  // Problems go to the report. A step that cannot go on returns an empty map; otherwise the
  // entries found so far are returned. Meant to be called once, because FEntries is moved out.
  TImageEntries Run()
  {
    // Integer division drops a partial tail. For example, 600000 bytes gives 292 sectors with 1984
    // bytes left over; that leftover is reported, and ReadSector never reads it.
    FSectors = FImage.Size() / SectorSize;
    if (FImage.Size() % SectorSize != 0)
      Problem("the image is " + std::to_string(FImage.Size()) +
              " bytes long, not a whole number of 2048-byte sectors (cut short?)");
    if (FSectors <= FirstAnchorSector) {
      Problem("the image is only " + std::to_string(FImage.Size()) + " bytes long: too short for a UDF volume");
      return {};
    }
    // The order matters: the anchors give the sequences, the sequences give the Logical Volume and
    // Partition Descriptors, and those give the integrity extent, the partition and the File Set
    // Descriptor.
    const auto sequences = CheckAnchors();
    if (!sequences)
      return {};
    if (!CheckVolumeSequences(sequences->first, sequences->second))
      return {};
    // Not fatal: the walk goes on after an open or missing integrity descriptor.
    CheckIntegrity();
    if (!SetUpPartitions())
      return {};
    WalkFileSet();
    return std::move(FEntries);
  }

private:
  void Problem(const std::string &AText) { FReport.AddProblem(AText); }

  // Sectors at or past FSectors come back as nothing, as does a failed read. Because ASector is
  // below FSectors, the byte offset cannot overflow.
  std::optional<TBlock> ReadSector(std::uint64_t ASector)
  {
    TBlock block(SectorSize);
    if (ASector >= FSectors || !FImage.ReadAt(ASector * SectorSize, block.data(), SectorSize))
      return std::nullopt;
    return block;
  }

  // The descriptor at ASector, or nothing after a problem naming AWhat.
  std::optional<TBlock> ReadDescriptor(std::uint64_t ASector, std::uint16_t AId, std::uint32_t ALocation,
                                       const std::string &AWhat)
  {
    // Tells a sector missing from the image apart from a bad tag. ALocation is what the tag's
    // location field must hold, which for partition-relative descriptors is the block number, not
    // the image sector.
    auto block = ReadSector(ASector);
    if (!block) {
      Problem(AWhat + " at sector " + std::to_string(ASector) + " lies past the end of the image (" +
              std::to_string(FSectors) + " sectors): the image is cut short");
      return std::nullopt;
    }
    if (const auto problem = TagProblem(block->data(), SectorSize, AId, ALocation)) {
      Problem(AWhat + " at sector " + std::to_string(ASector) + ": " + *problem);
      return std::nullopt;
    }
    return block;
  }

  // Both anchors; returns the main and reserve sequence extents.
  std::optional<std::pair<TExtent, TExtent>> CheckAnchors()
  {
    // The first anchor reports its own problem through ReadDescriptor. The last one is read
    // directly so that its problem can say the image may be cut short.
    const auto first = ReadDescriptor(FirstAnchorSector, TagAnchor, FirstAnchorSector, "the anchor");
    const std::uint64_t last = FSectors - 1;
    auto second = ReadSector(last);
    std::optional<std::string> lastProblem =
        second ? TagProblem(second->data(), SectorSize, TagAnchor, static_cast<std::uint32_t>(last))
               : std::optional<std::string>("unreadable");
    if (lastProblem) {
      Problem("no sound anchor at the image's last sector " + std::to_string(last) + " (" + *lastProblem +
              "): the image is cut short or damaged");
      second.reset();
    }
    // Bytes 16 to 31 hold both sequence extents (see extent(16) and extent(24)), so one comparison
    // checks that both anchors point to the same main and reserve sequences.
    if (first && second && std::memcmp(first->data() + 16, second->data() + 16, 16) != 0)
      Problem("the anchors at sectors 256 and " + std::to_string(last) + " point to different sequences");
    // The anchor at sector 256 wins; the last-sector anchor is used only when the first one
    // failed.
    const auto &anchor = first ? first : second;
    if (!anchor)
      return std::nullopt;
    // Length comes first and location second, 8 bytes per extent. Partition and Type stay 0
    // because Block is an absolute sector.
    auto extent = [&](std::size_t AAt) {
      return TExtent{Get32(anchor->data() + AAt), Get32(anchor->data() + AAt + 4), 0, 0};
    };
    return std::make_pair(extent(16), extent(24));
  }

  // Descriptor bytes by tag identifier, as one sequence holds them.
  std::map<std::uint16_t, TBlock> ReadSequence(const TExtent &AExtent, const std::string &AName)
  {
    // Keeps the first sound descriptor for each tag id, since emplace does not replace one already
    // in the map. A descriptor with a bad tag is reported and skipped, and reading goes on. The
    // sector count truncates: a length of 16*2048+100 reads 16 sectors.
    std::map<std::uint16_t, TBlock> found;
    const std::uint32_t count = AExtent.Length / SectorSize;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t sector = std::uint64_t{AExtent.Block} + i;
      const auto block = ReadSector(sector);
      if (!block) {
        Problem("the " + AName + " volume descriptor sequence runs past the end of the image at sector " +
                std::to_string(sector));
        break;
      }
      const std::uint16_t id = Get16(block->data());
      // A blank sector, an id beyond the terminating one, or an anchor means the sequence has run
      // out of descriptors.
      if (id == 0 || id > TagTerminating || id == TagAnchor) {
        Problem("the " + AName + " volume descriptor sequence ends without a Terminating Descriptor at sector " +
                std::to_string(sector));
        break;
      }
      if (const auto problem = TagProblem(block->data(), SectorSize, id, static_cast<std::uint32_t>(sector))) {
        Problem(TagName(id) + " of the " + AName + " sequence at sector " + std::to_string(sector) + ": " + *problem);
        continue;
      }
      if (id == TagTerminating)
        break;
      found.emplace(id, *block);
    }
    return found;
  }

  bool CheckVolumeSequences(const TExtent &AMain, const TExtent &AReserve)
  {
    const auto main = ReadSequence(AMain, "main");
    const auto reserve = ReadSequence(AReserve, "reserve");
    // Only reported: with one shared sector, the comparison below finds no difference.
    if (AMain.Block == AReserve.Block)
      Problem("the main and reserve volume descriptor sequences are one and the same at sector " +
              std::to_string(AMain.Block));
    // Comparison starts at byte 16, past the tag, whose location field necessarily differs between
    // the two copies. Lengths are compared first, so the memcmp covers equal spans.
    for (const auto &[id, block] : main) {
      const auto other = reserve.find(id);
      if (other == reserve.end())
        Problem("the reserve volume descriptor sequence has no " + TagName(id));
      else if (DescriptorLength(block.data()) != DescriptorLength(other->second.data()) ||
               std::memcmp(block.data() + 16, other->second.data() + 16, DescriptorLength(block.data()) - 16) != 0)
        Problem("the " + TagName(id) + " differs between the main and the reserve sequence");
    }
    for (const auto &[id, block] : reserve)
      if (!main.contains(id))
        Problem("the main volume descriptor sequence has no " + TagName(id));
    // The choice looks only at the Logical Volume and Partition Descriptors. The chosen sequence
    // must still hold all three descriptors, or the check stops.
    const auto &use = main.contains(TagLogicalVolume) && main.contains(TagPartition) ? main : reserve;
    for (std::uint16_t id : {TagPrimaryVolume, TagPartition, TagLogicalVolume})
      if (!use.contains(id)) {
        Problem("no sound " + TagName(id) + " in either volume descriptor sequence");
        return false;
      }
    // Copied out because both maps are locals that die on return.
    FPrimaryVolume = use.at(TagPrimaryVolume);
    FPartitionDescriptor = use.at(TagPartition);
    FLogicalVolume = use.at(TagLogicalVolume);
    return true;
  }

  // The integrity sequence extent is read from LVD bytes 432 (length) and 436 (sector). Each sound
  // descriptor overwrites integrityType, so the last one before a blank, terminating or unreadable
  // sector decides. A bad tag returns at once and skips the open/closed verdict; type 1 is treated
  // as closed.
  void CheckIntegrity()
  {
    const std::uint8_t *lvd = FLogicalVolume.data();
    const TExtent extent{Get32(lvd + 432), Get32(lvd + 436), 0, 0};
    std::optional<std::uint32_t> integrityType;
    for (std::uint32_t i = 0; i < extent.Length / SectorSize; ++i) {
      const std::uint64_t sector = std::uint64_t{extent.Block} + i;
      const auto block = ReadSector(sector);
      if (!block || Get16(block->data()) == 0 || Get16(block->data()) == TagTerminating)
        break;
      if (const auto problem = TagProblem(block->data(), SectorSize, TagIntegrity, static_cast<std::uint32_t>(sector))) {
        Problem("the Logical Volume Integrity Descriptor at sector " + std::to_string(sector) + ": " + *problem);
        return;
      }
      integrityType = Get32(block->data() + 28);
    }
    if (!integrityType)
      Problem("no Logical Volume Integrity Descriptor at sector " + std::to_string(extent.Block));
    else if (*integrityType != 1)
      Problem("the logical volume integrity is open, not closed: the image was not finished");
  }

  // Only one Partition Descriptor is used, with its start and length in sectors at bytes 188 and
  // 192. Any partition reference other than the metadata one is later mapped onto this single
  // partition by PhysicalSector.
  bool SetUpPartitions()
  {
    const std::uint8_t *pd = FPartitionDescriptor.data();
    FPartitionStart = Get32(pd + 188);
    FPartitionLength = Get32(pd + 192);
    const std::uint64_t end = std::uint64_t{FPartitionStart} + FPartitionLength;
    // The last sector holds the closing anchor, so the partition must end before it. For example,
    // with 1000 sectors, start 257 and length 743, the end is 1000, which is more than 999 and is
    // reported. The problem is not fatal.
    if (end > FSectors - 1)
      Problem("the partition ends at sector " + std::to_string(end) + ", but the image has only " +
              std::to_string(FSectors) + " sectors (with the closing anchor): the image is cut short");
    const std::uint8_t *lvd = FLogicalVolume.data();
    // Every translation treats one logical block as one 2048-byte image sector, so any other size
    // makes the rest meaningless.
    if (Get32(lvd + 212) != SectorSize) {
      Problem("logical block size " + std::to_string(Get32(lvd + 212)) + " instead of 2048");
      return false;
    }
    const std::uint32_t mapTableLength = Get32(lvd + 264);
    const std::uint32_t mapCount = Get32(lvd + 268);
    // Partition maps start at LVD byte 440, each with its type in byte 0 and its length in byte 1;
    // the index i is the partition reference number. For example, a type-1 map of length 6 at 440
    // followed by a type-2 map at 446 makes reference 1 the metadata partition.
    std::size_t at = 440;
    for (std::uint32_t i = 0; i < mapCount && at + 2 <= SectorSize; ++i) {
      const std::uint8_t type = lvd[at];
      const std::uint8_t length = lvd[at + 1];
      // A length below 6 would leave no room for a map. The map must also stay inside both the
      // declared table length and the sector.
      if (length < 6 || at + length > 440 + std::size_t{mapTableLength} || at + length > SectorSize) {
        Problem("the Logical Volume Descriptor's partition map " + std::to_string(i) + " is malformed");
        return false;
      }
      // The metadata map's identifier starts at byte 5. The metadata and mirror file blocks,
      // relative to the physical partition, are at bytes 40 and 44.
      if (type == 2 && length >= 59 && std::memcmp(lvd + at + 5, "*UDF Metadata Partition", 23) == 0) {
        FMetadataReference = static_cast<std::uint16_t>(i);
        FMetadataFile = Get32(lvd + at + 40);
        FMirrorFile = Get32(lvd + at + 44);
      } else if (type != 1) {
        Problem("partition map " + std::to_string(i) + " is of a kind this check does not read");
        return false;
      }
      at += length;
    }
    if (FMetadataReference)
      return SetUpMetadata();
    return true;
  }

  // The metadata file and its mirror must describe equal bytes.
  bool SetUpMetadata()
  {
    // These blocks are relative to the physical partition, so the sector is the start plus the
    // block, and the tag must say the block.
    const TEntry main = ReadEntryAt(FPartitionStart + std::uint64_t{FMetadataFile}, FMetadataFile, "the metadata file");
    const TEntry mirror =
        ReadEntryAt(FPartitionStart + std::uint64_t{FMirrorFile}, FMirrorFile, "the metadata mirror file");
    if (main.Ok && main.FileType != FileTypeMetadata)
      Problem("the metadata file's entry has file type " + std::to_string(main.FileType) + ", not 250");
    if (mirror.Ok && mirror.FileType != FileTypeMetadataMirror)
      Problem("the metadata mirror file's entry has file type " + std::to_string(mirror.FileType) + ", not 251");
    if (main.Ok && mirror.Ok && FCompareMirror)
      CompareMetadataCopies(main, mirror);
    // Falls back to the mirror when the main entry is unreadable, and fails only when both are
    // unreadable. FMetadataExtents must be set before any block of the metadata partition can be
    // found.
    const TEntry &use = main.Ok ? main : mirror;
    if (!use.Ok)
      return false;
    FMetadataExtents = use.Extents;
    return true;
  }

  void CompareMetadataCopies(const TEntry &AMain, const TEntry &AMirror)
  {
    if (AMain.Length != AMirror.Length) {
      Problem("the metadata file (" + std::to_string(AMain.Length) + " bytes) and its mirror (" +
              std::to_string(AMirror.Length) + " bytes) differ in length");
      return;
    }
    // Compares whole blocks over the length rounded up, so a length of 5000 compares offsets 0,
    // 2048 and 4096. Bytes past the length in the last block are compared too. Stops at the first
    // difference.
    for (std::uint64_t offset = 0; offset < AMain.Length; offset += SectorSize) {
      const auto a = ReadFileBlock(AMain.Extents, offset);
      const auto b = ReadFileBlock(AMirror.Extents, offset);
      if (!a || !b) {
        Problem("the metadata file or its mirror cannot be read at byte " + std::to_string(offset));
        return;
      }
      if (*a != *b) {
        Problem("the metadata file and its mirror differ in block " + std::to_string(offset / SectorSize));
        return;
      }
    }
  }

  // The image sector holding byte AOffset of a file with these extents.
  std::optional<std::uint64_t> SectorOf(const std::vector<TExtent> &AExtents, std::uint64_t AOffset)
  {
    std::uint64_t start = 0;
    for (const TExtent &extent : AExtents) {
      const std::uint64_t length = extent.Length;
      if (AOffset < start + length) {
        // Allocated-only or unallocated extents have no recorded bytes to read. An offset past
        // every extent also gives nothing.
        if (extent.Type != 0)
          return std::nullopt;
        return PhysicalSector(extent.Partition, extent.Block + (AOffset - start) / SectorSize);
      }
      start += (length + SectorSize - 1) / SectorSize * SectorSize;
    }
    return std::nullopt;
  }

  std::optional<TBlock> ReadFileBlock(const std::vector<TExtent> &AExtents, std::uint64_t AOffset)
  {
    const auto sector = SectorOf(AExtents, AOffset);
    return sector ? ReadSector(*sector) : std::nullopt;
  }

  // The image sector of block ABlock of partition reference APartition.
  std::optional<std::uint64_t> PhysicalSector(std::uint16_t APartition, std::uint64_t ABlock)
  {
    // A metadata partition block is the byte offset block*2048 within the metadata file. The flag
    // stops the metadata file's own extents from sending the lookup back into the metadata
    // partition without end; such a nested lookup gives nothing.
    if (FMetadataReference && APartition == *FMetadataReference) {
      if (FInMetadataLookup)
        return std::nullopt;
      FInMetadataLookup = true;
      const auto sector = SectorOf(FMetadataExtents, ABlock * SectorSize);
      FInMetadataLookup = false;
      return sector;
    }
    // Checked against the partition's length only; ReadSector checks the image bounds.
    if (ABlock >= FPartitionLength)
      return std::nullopt;
    return FPartitionStart + ABlock;
  }

  // A File Entry or Extended File Entry at image sector ASector whose tag
  // says ALocation.
  TEntry ReadEntryAt(std::uint64_t ASector, std::uint32_t ALocation, const std::string &AWhat,
                     std::uint16_t APartition = 0)
  {
    // The tag id at the start chooses the layout. The Extended File Entry has a 216-byte fixed
    // header instead of 176, which moves the timestamp, the extended-attribute and
    // allocation-descriptor lengths, and the descriptors themselves. APartition is the reference
    // that short descriptors inherit.
    TEntry entry;
    const auto block = ReadSector(ASector);
    if (!block) {
      Problem(AWhat + ": its entry at sector " + std::to_string(ASector) + " lies past the end of the image");
      return entry;
    }
    const std::uint8_t *at = block->data();
    const bool extended = Get16(at) == TagExtendedFileEntry;
    if (const auto problem = TagProblem(at, SectorSize, extended ? TagExtendedFileEntry : TagFileEntry, ALocation)) {
      Problem(AWhat + ": its entry at sector " + std::to_string(ASector) + ": " + *problem);
      return entry;
    }
    entry.FileType = at[27];
    entry.Length = Get64(at + 56);
    entry.ModificationTime = TimestampSeconds(at + (extended ? 92 : 84));
    const std::size_t header = extended ? 216 : 176;
    const std::uint32_t eaLength = Get32(at + (extended ? 208 : 168));
    const std::uint32_t adLength = Get32(at + (extended ? 212 : 172));
    // Checked before any pointer into the descriptors is formed. For example, 176 + 0 + 16 = 192
    // fits, but any sum above 2048 is rejected.
    if (header + std::uint64_t{eaLength} + adLength > SectorSize) {
      Problem(AWhat + ": its entry's allocation descriptors run past the block");
      return entry;
    }
    const std::uint8_t *ads = at + header + eaLength;
    // The low three bits of the ICB flags choose the layout: 0 short, 1 long, 2 extended, 3 data
    // embedded in the entry.
    const unsigned kind = Get16(at + 34) & 7;
    if (kind == 3) {
      entry.Embedded = true;
      entry.EmbeddedData.assign(ads, ads + adLength);
    } else if (kind == 0 || kind == 1) {
      if (!ReadAllocationDescriptors(ads, adLength, kind, APartition, entry, AWhat))
        return entry;
    } else {
      Problem(AWhat + ": extended allocation descriptors, which UDF forbids");
      return entry;
    }
    entry.Ok = true;
    return entry;
  }

  // Short (kind 0) or long (kind 1) allocation descriptors, then those of
  // every Allocation Extent Descriptor they continue in (ECMA-167 4/14.5).
  // False, with the problem reported, when a continuation cannot be read.
  bool ReadAllocationDescriptors(const std::uint8_t *AAds, std::uint32_t ALength, unsigned AKind,
                                 std::uint16_t APartition, TEntry &AEntry, const std::string &AWhat)
  {
    // A short descriptor takes its partition from the entry; a long one carries it at byte 8. For
    // example, a raw field of 0xC0000800 gives type 3 and length 2048: a continuation into another
    // block of descriptors. A zero length ends a list.
    const std::size_t size = AKind == 0 ? 8 : 16;
    std::set<std::pair<std::uint16_t, std::uint32_t>> visited;
    TBlock extentBlock;
    for (;;) {
      std::optional<TExtent> next;
      for (std::size_t i = 0; i + size <= ALength; i += size) {
        const std::uint32_t raw = Get32(AAds + i);
        TExtent extent{raw & 0x3FFFFFFF, Get32(AAds + i + 4), AKind == 0 ? APartition : Get16(AAds + i + 8),
                       static_cast<std::uint8_t>(raw >> 30)};
        if (extent.Length == 0)
          break;
        if (extent.Type == 3) {
          next = extent;
          break;
        }
        AEntry.Extents.push_back(extent);
      }
      if (!next)
        return true;
      const std::string where = AWhat + ": the Allocation Extent Descriptor at block " + std::to_string(next->Block);
      // The visited set is keyed by partition and block, so a chain of continuations that returns
      // to a block already read is caught on its second visit.
      if (!visited.insert({next->Partition, next->Block}).second) {
        Problem(where + " is listed twice: its allocation descriptors run in a circle");
        return false;
      }
      const auto sector = PhysicalSector(next->Partition, next->Block);
      const auto block = sector ? ReadSector(*sector) : std::nullopt;
      if (!block) {
        Problem(where + " lies outside its partition or past the end of the image");
        return false;
      }
      // The tag location of an Allocation Extent Descriptor is its partition block.
      if (const auto problem = TagProblem(block->data(), SectorSize, TagAllocationExtent, next->Block)) {
        Problem(where + ": " + *problem);
        return false;
      }
      // The descriptor count is at byte 20 and the descriptors start at byte 24.
      ALength = Get32(block->data() + 20);
      if (24 + std::uint64_t{ALength} > SectorSize) {
        Problem(where + ": its allocation descriptors run past the block");
        return false;
      }
      // The copy must come before AAds is set, because AAds points into extentBlock, which has to
      // keep those bytes alive for the next pass.
      extentBlock = *block;
      AAds = extentBlock.data() + 24;
    }
  }

  // Sums the lengths of every extent, recorded or not, against the entry's length. Only recorded
  // extents are range-checked, at their first and last blocks: a 5000-byte extent checks Block and
  // Block+2. The first bad extent returns before the total is compared.
  void CheckFileExtents(const TEntry &AEntry, const std::string &APath)
  {
    if (AEntry.Embedded) {
      if (AEntry.EmbeddedData.size() != AEntry.Length)
        Problem("'" + APath + "': embedded data of " + std::to_string(AEntry.EmbeddedData.size()) +
                " bytes for a length of " + std::to_string(AEntry.Length));
      return;
    }
    std::uint64_t total = 0;
    for (const TExtent &extent : AEntry.Extents) {
      total += extent.Length;
      if (extent.Type != 0)
        continue;
      const std::uint64_t blocks = (std::uint64_t{extent.Length} + SectorSize - 1) / SectorSize;
      const auto first = PhysicalSector(extent.Partition, extent.Block);
      const auto last = blocks > 0 ? PhysicalSector(extent.Partition, extent.Block + blocks - 1) : first;
      if (!first || !last || *last >= FSectors) {
        Problem("'" + APath + "': its data at block " + std::to_string(extent.Block) +
                " lies outside the partition or past the end of the image");
        return;
      }
    }
    if (total != AEntry.Length)
      Problem("'" + APath + "': its extents hold " + std::to_string(total) + " bytes, its entry says " +
              std::to_string(AEntry.Length));
  }

  // The File Set Descriptor's block and partition come from LVD bytes 252 and 256; its tag must
  // say the block. The root folder's block and partition come from the File Set Descriptor's bytes
  // 404 and 408.
  void WalkFileSet()
  {
    const std::uint8_t *lvd = FLogicalVolume.data();
    const std::uint32_t fsdBlock = Get32(lvd + 252);
    const std::uint16_t fsdPartition = Get16(lvd + 256);
    const auto sector = PhysicalSector(fsdPartition, fsdBlock);
    if (!sector) {
      Problem("the File Set Descriptor's block " + std::to_string(fsdBlock) + " lies outside its partition");
      return;
    }
    const auto fsd = ReadDescriptor(*sector, TagFileSet, fsdBlock, "the File Set Descriptor");
    if (!fsd)
      return;
    CheckVolumeLabel(FLogicalVolume.data(), FPrimaryVolume.data(), fsd->data(), FVolumeName, FReport);
    const std::uint32_t rootBlock = Get32(fsd->data() + 404);
    const std::uint16_t rootPartition = Get16(fsd->data() + 408);
    WalkDirectory(rootPartition, rootBlock, "", 0);
  }

  // Passes APartition through so that short descriptors in the entry resolve in the partition the
  // entry itself lies in.
  TEntry ReadEntry(std::uint16_t APartition, std::uint32_t ABlock, const std::string &AWhat)
  {
    const auto sector = PhysicalSector(APartition, ABlock);
    if (!sector) {
      Problem(AWhat + ": its entry's block " + std::to_string(ABlock) + " lies outside its partition");
      return {};
    }
    return ReadEntryAt(*sector, ABlock, AWhat, APartition);
  }

  // FVisited spans the whole walk, so a folder entry reached a second time from anywhere is
  // reported and not walked again. This also ends any cycle. MaxDepth ends chains that never
  // repeat a block.
  void WalkDirectory(std::uint16_t APartition, std::uint32_t ABlock, const std::string &APath, int ADepth)
  {
    const std::string what = APath.empty() ? "the root folder" : "folder '" + APath + "'";
    if (ADepth > MaxDepth || !FVisited.insert({APartition, ABlock}).second) {
      Problem(what + " loops back to a folder above it");
      return;
    }
    const TEntry entry = ReadEntry(APartition, ABlock, what);
    if (!entry.Ok)
      return;
    if (entry.FileType != FileTypeDirectory) {
      Problem(what + " has an entry of file type " + std::to_string(entry.FileType) + " (" +
              FileTypeName(entry.FileType) + "), but its File Identifier names a folder");
      return;
    }
    // The root has no path and is not listed. A folder is recorded, with size 0 and no runs, even
    // when its listing later fails.
    if (!APath.empty())
      FEntries[APath] = TImageEntry{true, 0, entry.ModificationTime, {}};
    // Bounds the memory before the whole listing is read into one buffer.
    if (entry.Length > MaxDirectoryLength) {
      Problem(what + " claims " + std::to_string(entry.Length) + " bytes of file identifiers");
      return;
    }
    // Problems found here are reported, but reading goes on.
    CheckFileExtents(entry, what);
    TBlock data;
    std::vector<std::uint32_t> blockOf; // the tag location each data block should carry
    if (!ReadDirectoryData(entry, ABlock, what, data, blockOf))
      return;
    ParseIdentifiers(data, blockOf, APath, ADepth);
  }

  // Embedded identifiers lie inside the entry, so their tags carry the entry's own block.
  // Otherwise every block of every extent, whatever its type, is concatenated, and each block's
  // partition block number is recorded as its expected tag location.
  bool ReadDirectoryData(const TEntry &AEntry, std::uint32_t AEntryBlock, const std::string &AWhat, TBlock &AData,
                         std::vector<std::uint32_t> &ABlockOf)
  {
    if (AEntry.Embedded) {
      AData = AEntry.EmbeddedData;
      ABlockOf.assign(1, AEntryBlock);
      return true;
    }
    for (const TExtent &extent : AEntry.Extents) {
      const std::uint64_t blocks = (std::uint64_t{extent.Length} + SectorSize - 1) / SectorSize;
      for (std::uint64_t i = 0; i < blocks; ++i) {
        const auto sector = PhysicalSector(extent.Partition, extent.Block + i);
        const auto block = sector ? ReadSector(*sector) : std::nullopt;
        if (!block) {
          Problem(AWhat + ": its file identifiers cannot be read (block " + std::to_string(extent.Block + i) +
                  " outside the partition or the image)");
          return false;
        }
        AData.insert(AData.end(), block->begin(), block->end());
        ABlockOf.push_back(static_cast<std::uint32_t>(extent.Block + i));
      }
    }
    // Returns false without a problem of its own when the blocks hold fewer bytes than the entry's
    // length; otherwise the buffer is cut to exactly that length.
    if (AData.size() < AEntry.Length)
      return false;
    AData.resize(AEntry.Length);
    return true;
  }

  // A File Identifier has a 38-byte fixed part, and the total is padded to a multiple of 4. For
  // example, useLength 0 and nameLength 13 give 51, padded to 52. Fewer than 38 trailing bytes are
  // ignored, and the first bad identifier ends the folder.
  void ParseIdentifiers(const TBlock &AData, const std::vector<std::uint32_t> &ABlockOf, const std::string &APath,
                        int ADepth)
  {
    std::size_t offset = 0;
    const std::string where = APath.empty() ? "the root folder" : "folder '" + APath + "'";
    while (offset + 38 <= AData.size()) {
      const std::uint8_t *at = AData.data() + offset;
      // The tag must name the block in which the identifier starts. The clamp keeps the index
      // inside ABlockOf, which holds one item for embedded data.
      const std::uint32_t location = ABlockOf[std::min(offset / SectorSize, ABlockOf.size() - 1)];
      if (const auto problem = TagProblem(at, AData.size() - offset, TagFileIdentifier, location)) {
        Problem("a File Identifier Descriptor in " + where + " at byte " + std::to_string(offset) + ": " + *problem);
        return;
      }
      const std::uint8_t characteristics = at[18];
      const std::uint8_t nameLength = at[19];
      const std::uint16_t useLength = Get16(at + 36);
      const std::size_t length = (38u + useLength + nameLength + 3u) & ~std::size_t{3};
      if (offset + 38 + useLength + nameLength > AData.size()) {
        Problem("a File Identifier Descriptor in " + where + " runs past the folder's end");
        return;
      }
      if ((characteristics & 0x0C) == 0) // neither deleted nor the parent
        AddChild(at, APath, ADepth, where);
      offset += length;
    }
  }

  // The name follows the implementation-use bytes. The child's block and partition are at bytes 24
  // and 28. A hidden child is reported but still listed.
  void AddChild(const std::uint8_t *AFid, const std::string &APath, int ADepth, const std::string &AWhere)
  {
    const std::uint8_t nameLength = AFid[19];
    const auto name = Cs0ToUtf8(AFid + 38 + Get16(AFid + 36), nameLength);
    if (!name || name->empty()) {
      Problem("a name in " + AWhere + " is not OSTA CS0");
      return;
    }
    const std::string path = APath.empty() ? *name : APath + "/" + *name;
    const std::uint32_t block = Get32(AFid + 24);
    const std::uint16_t partition = Get16(AFid + 28);
    // Some readers leave hidden entries out of a listing; no build hides any.
    if (AFid[18] & CharacteristicHidden)
      Problem("'" + path + "' is marked hidden in its File Identifier");
    // Folders recurse one level deeper and are recorded by WalkDirectory itself.
    if (AFid[18] & CharacteristicDirectory) {
      WalkDirectory(partition, block, path, ADepth + 1);
      return;
    }
    const TEntry entry = ReadEntry(partition, block, "'" + path + "'");
    if (!entry.Ok)
      return;
    // A wrong type is reported, but the entry is still recorded.
    if (entry.FileType != FileTypeRegular)
      Problem("'" + path + "' has an entry of file type " + std::to_string(entry.FileType) + " (" +
              FileTypeName(entry.FileType) + "), but its File Identifier names a file: a disc holds only files and "
              "folders");
    CheckFileExtents(entry, path);
    // Keyed by path, so a second identifier with the same name in one folder replaces the first.
    FEntries[path] = TImageEntry{false, entry.Length, entry.ModificationTime, SectorRuns(entry)};
  }

  // Only recorded extents give runs. Only each extent's first block is translated, and its other
  // blocks are taken to follow it in the image. Adjacent runs merge: extents at sector 1000 (3
  // blocks) and sector 1003 (2 blocks) become one run of 5 from 1000.
  std::vector<TSectorRun> SectorRuns(const TEntry &AEntry)
  {
    std::vector<TSectorRun> runs;
    for (const TExtent &extent : AEntry.Extents) {
      const std::uint64_t blocks = (std::uint64_t{extent.Length} + SectorSize - 1) / SectorSize;
      const auto first = extent.Type == 0 && blocks > 0 ? PhysicalSector(extent.Partition, extent.Block) : std::nullopt;
      if (!first)
        continue;
      if (!runs.empty() && runs.back().First + runs.back().Count == *first)
        runs.back().Count += blocks;
      else
        runs.push_back({*first, blocks});
    }
    return runs;
  }

  const TImageFile &FImage;
  TVerifyReport &FReport;
  // Set at the start of Run; every read and bound checks against it.
  std::uint64_t FSectors = 0;
  const std::optional<std::string> &FVolumeName;
  bool FCompareMirror = true;
  TBlock FPrimaryVolume;
  TBlock FPartitionDescriptor;
  TBlock FLogicalVolume;
  std::uint32_t FPartitionStart = 0;
  std::uint32_t FPartitionLength = 0;
  std::optional<std::uint16_t> FMetadataReference;
  std::uint32_t FMetadataFile = 0;
  std::uint32_t FMirrorFile = 0;
  std::vector<TExtent> FMetadataExtents;
  bool FInMetadataLookup = false;
  // Partition and block of each folder entry already walked.
  std::set<std::pair<std::uint16_t, std::uint32_t>> FVisited;
  TImageEntries FEntries;
};

} // namespace

// The temporary checker lives until Run returns, so the references it holds stay valid for the
// whole check.
TImageEntries CheckUdfStructure(const TImageFile &AImage, TVerifyReport &AReport,
                                const std::optional<std::string> &AVolumeName, bool ACompareMirror)
{
  return TStructureChecker(AImage, AReport, AVolumeName, ACompareMirror).Run();
}
