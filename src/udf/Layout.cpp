// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/Layout.h"

#include "udf/UdfError.h"
#include "udf/VolumeLabel.h"

#include <algorithm>
#include <limits>

namespace udf {

namespace {

std::uint64_t RoundUp(std::uint64_t AValue, std::uint64_t AUnit)
{
  return (AValue + AUnit - 1) / AUnit * AUnit;
}

std::uint64_t BlocksFor(std::uint64_t ABytes)
{
  return (ABytes + BlockSize - 1) / BlockSize;
}

// Unique IDs 1..15 are reserved (UDF 3.2.1.1), also after the lower 32 bits wrap.
std::uint64_t NextUniqueId(std::uint64_t AId)
{
  ++AId;
  if ((AId & 0xFFFFFFFF) < 16)
    AId = (AId & ~std::uint64_t{0xFFFFFFFF}) + 16;
  return AId;
}

class TPlanner {
public:
  TPlanner(const TSourceTree &ATree, TLayout &ALayout) : FTree(ATree), FLayout(ALayout) {}

  // Pre-order: each entry, then (for a directory) its identifiers, then its
  // children; file bodies are numbered in the same order, so the image reads
  // the source files one after the other.
  void PlaceMetadata()
  {
    FLayout.MetadataBlocks.push_back({TMetadataKind::FileSet, 0, 0});
    FLayout.MetadataBlocks.push_back({TMetadataKind::FileSetTerminator, 0, 0});
    std::vector<std::uint32_t> pending{TSourceTree::RootIndex};
    std::uint64_t uniqueId = 15;
    while (!pending.empty()) {
      const std::uint32_t node = pending.back();
      pending.pop_back();
      const std::uint64_t id = node == TSourceTree::RootIndex ? 0 : (uniqueId = NextUniqueId(uniqueId));
      Place(node, id);
      const auto &children = FTree.Node(node).Children;
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back(*it);
    }
    FLayout.Facts.NextUniqueId = NextUniqueId(uniqueId);
  }

  void Place(std::uint32_t ANode, std::uint64_t AUniqueId)
  {
    const TSourceNode &source = FTree.Node(ANode);
    TPlacement &placement = FLayout.Placements[ANode];
    placement.UniqueId = AUniqueId;
    placement.EntryBlock = CurrentBlock();
    FLayout.MetadataBlocks.push_back({TMetadataKind::Entry, ANode, 0});
    if (!source.IsDirectory) {
      ++FLayout.Facts.FileCount;
      if (source.Size > 0)
        FLayout.FileOrder.push_back(ANode);
      return;
    }
    ++FLayout.Facts.DirectoryCount;
    std::uint64_t subdirectories = 0;
    for (std::uint32_t child : source.Children)
      subdirectories += FTree.Node(child).IsDirectory ? 1 : 0;
    // The entry's link count has 16 bits; a folder with 65,535 or more
    // sub-folders keeps the largest count rather than wrap to a small one.
    placement.LinkCount = static_cast<std::uint16_t>(std::min<std::uint64_t>(1 + subdirectories, 0xFFFF));
    placement.DirectoryLength = DirectoryLength(FTree, ANode);
    if (placement.DirectoryLength > MaxExtentLength)
      throw EUdfError("Folder has too many entries for one UDF directory: '" + source.SourcePath + "'");
    placement.DataBlock = CurrentBlock();
    const std::uint64_t blocks = BlocksFor(placement.DirectoryLength);
    for (std::uint64_t i = 0; i < blocks; ++i)
      FLayout.MetadataBlocks.push_back({TMetadataKind::DirectoryData, ANode, static_cast<std::uint32_t>(i)});
  }

  std::uint32_t CurrentBlock() const { return static_cast<std::uint32_t>(FLayout.MetadataBlocks.size()); }

  // Bodies follow the metadata, each on its own run of blocks; large ones
  // start on an image offset that is a multiple of BodyAlignment.
  std::uint64_t PlaceFileBodies(std::uint64_t AFirstBlock, std::uint64_t AMaxFileLength,
                                std::uint64_t AAlignedBodyMinimum)
  {
    constexpr std::uint64_t SectorsPerAlignment = BodyAlignment / BlockSize;
    std::uint64_t block = AFirstBlock;
    for (std::uint32_t node : FLayout.FileOrder) {
      const TSourceNode &source = FTree.Node(node);
      if (source.Size > AMaxFileLength)
        throw EUdfError("File is too large for a UDF file entry (" + std::to_string(source.Size) +
                        " bytes, at most " + std::to_string(AMaxFileLength) + "): '" + source.SourcePath + "'");
      if (source.Size >= AAlignedBodyMinimum)
        block = RoundUp(FLayout.Facts.PartitionStart + block, SectorsPerAlignment) - FLayout.Facts.PartitionStart;
      if (block > std::numeric_limits<std::uint32_t>::max())
        throw EUdfError("The image would exceed the largest UDF partition (2^32 blocks)");
      FLayout.Placements[node].DataBlock = static_cast<std::uint32_t>(block);
      block += BlocksFor(source.Size);
    }
    return block;
  }

private:
  const TSourceTree &FTree;
  TLayout &FLayout;
};

} // namespace

std::uint64_t DirectoryLength(const TSourceTree &ATree, std::uint32_t ANode)
{
  std::uint64_t length = IdentifierLength(0, 0); // the parent entry
  for (std::uint32_t child : ATree.Node(ANode).Children)
    length += IdentifierLength(ATree.Node(child).Identifier.size(), length);
  return length;
}

TLayout PlanLayout(const TSourceTree &ATree, const TRevisionTraits &ARevision, const std::string &ALabelCs0,
                   std::int64_t ARecordingTime, std::uint64_t AVolumeSetSerial, std::uint64_t AAlignedBodyMinimum)
{
  TLayout layout;
  TVolumeFacts &facts = layout.Facts;
  facts.Revision = ARevision;
  facts.LabelCs0 = ALabelCs0;
  facts.ShortLabelCs0 = FittingLabelCs0(ALabelCs0, VolumeIdentifierSize);
  facts.RecordingTime = ARecordingTime;
  facts.VolumeSetSerial = AVolumeSetSerial;
  facts.PartitionStart = PartitionStartSector;
  layout.Placements.resize(ATree.Nodes().size());

  TPlanner planner(ATree, layout);
  planner.PlaceMetadata();
  facts.RootEntryBlock = layout.Placements[TSourceTree::RootIndex].EntryBlock;

  const std::uint64_t metadataBlocks = layout.MetadataBlocks.size();
  std::uint64_t dataStart;
  if (ARevision.MetadataPartition) {
    // Physical blocks 0 and 1 hold the metadata file and mirror entries; the
    // mirror copy comes before the main copy and the bodies, since 7-Zip
    // treats unread data after the last body as damage.
    const std::uint64_t length = RoundUp(metadataBlocks, MetadataAllocationUnit);
    facts.MetadataLength = static_cast<std::uint32_t>(length);
    facts.MirrorStart = MetadataAllocationUnit;
    facts.MetadataStart = static_cast<std::uint32_t>(MetadataAllocationUnit + length);
    dataStart = MetadataAllocationUnit + 2 * length;
  } else {
    dataStart = metadataBlocks;
  }
  if (dataStart > std::numeric_limits<std::uint32_t>::max())
    throw EUdfError("The image would exceed the largest UDF partition (2^32 blocks)");
  layout.FileDataStart = static_cast<std::uint32_t>(dataStart);
  const std::uint64_t end = planner.PlaceFileBodies(dataStart, MaxFileLength(ARevision), AAlignedBodyMinimum);
  if (end > std::numeric_limits<std::uint32_t>::max() - PartitionStartSector - 1)
    throw EUdfError("The image would exceed the largest UDF partition (2^32 blocks)");
  facts.PartitionLength = static_cast<std::uint32_t>(end);

  std::uint64_t last = PartitionStartSector + end;
  if (last < MinimumSectorCount - 1)
    last = MinimumSectorCount - 1;
  facts.LastSector = static_cast<std::uint32_t>(last);
  layout.SectorCount = last + 1;
  return layout;
}

} // namespace udf
