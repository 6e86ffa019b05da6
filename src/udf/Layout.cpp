// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/Layout.h"

#include "udf/UdfError.h"
#include "udf/VolumeLabel.h"

#include <algorithm>
#include <array>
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

// An interleaving's bodies as one run of blocks, planned before its place
// in the partition is known: it starts on a BodyAlignment boundary, so where
// pieces need a pad does not depend on where the run lands.
struct TInterleavedRun {
  const TSharedInterleaving *Shared = nullptr;
  std::vector<std::uint64_t> PieceBlocks; // from the run's start
  std::uint64_t Blocks = 0;
  std::array<std::uint32_t, 3> Extents{}; // ExplicitExtents of stream 0, stream 1, the interleaved file
  bool Placed = false;
};

// Adjacent runs merged, then split at MaxExtentLength.
std::vector<TExtentRun> MergedExtents(const std::vector<std::pair<std::uint64_t, std::uint64_t>> &ARuns)
{
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto &run : ARuns) {
    if (!merged.empty() && merged.back().first * BlockSize + merged.back().second == run.first * BlockSize)
      merged.back().second += run.second;
    else
      merged.push_back(run);
  }
  std::vector<TExtentRun> extents;
  for (const auto &[block, length] : merged)
    for (const TExtentRun &extent : ContiguousExtents(static_cast<std::uint32_t>(block), length))
      extents.push_back(extent);
  return extents;
}

TInterleavedRun PlanInterleavedRun(const TSharedInterleaving &AShared, std::uint64_t AAlignedPieceMinimum,
                                   TLayout &ALayout)
{
  constexpr std::uint64_t Phase = BodyAlignment / BlockSize;
  TInterleavedRun run;
  run.Shared = &AShared;
  std::array<std::vector<std::pair<std::uint64_t, std::uint64_t>>, 2> streamRuns;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> interleavedRuns;
  std::uint64_t block = 0;
  for (const TInterleavedPiece &piece : AShared.Pieces) {
    if (piece.Length >= AAlignedPieceMinimum && block % Phase != piece.Offset / BlockSize % Phase)
      ++block;
    run.PieceBlocks.push_back(block);
    streamRuns[piece.Stream].emplace_back(block, piece.Length);
    interleavedRuns.emplace_back(block, piece.Length);
    block += piece.Length / BlockSize;
  }
  if (block > std::numeric_limits<std::uint32_t>::max())
    throw EUdfError("The image would exceed the largest UDF partition (2^32 blocks)");
  run.Blocks = block;
  for (std::size_t i = 0; i < 3; ++i) {
    run.Extents[i] = static_cast<std::uint32_t>(ALayout.ExplicitExtents.size());
    ALayout.ExplicitExtents.push_back(MergedExtents(i < 2 ? streamRuns[i] : interleavedRuns));
  }
  return run;
}

// Above 16 (reserved numbers) and below 2^32, as TPlacement keeps them.
constexpr std::uint64_t MaxNodeCount = std::numeric_limits<std::uint32_t>::max() - 16;
// TMetadataBlock::Index has 24 bits.
constexpr std::uint32_t MaxAllocationExtents = 1u << 24;
// Stored in TPlacement::DirectoryLength for a folder whose identifiers
// exceed one extent, refused when its entry is placed.
constexpr std::uint32_t OversizedDirectory = std::numeric_limits<std::uint32_t>::max();

TMetadataBlock MetadataBlock(TMetadataKind AKind, std::uint32_t ANode, std::uint32_t AIndex)
{
  TMetadataBlock block;
  block.Kind = AKind;
  block.Node = ANode;
  block.Index = AIndex;
  return block;
}

class TPlanner {
public:
  TPlanner(const TSourceTree &ATree, TLayout &ALayout) : FTree(ATree), FLayout(ALayout) {}

  void PlanInterleavedRuns(std::uint64_t AAlignedPieceMinimum)
  {
    for (const TSharedInterleaving &shared : FTree.SharedInterleavings()) {
      FRuns.push_back(PlanInterleavedRun(shared, AAlignedPieceMinimum, FLayout));
      const std::array<std::uint32_t, 3> nodes{shared.Streams[0], shared.Streams[1], shared.Interleaved};
      for (std::size_t i = 0; i < 3; ++i)
        FLayout.Placements[nodes[i]].Extents = FRuns.back().Extents[i];
    }
  }

  // Every list of the plan made as long as it will be, so that none grows
  // by copying itself (a moment of twice its size); directory lengths are
  // worked out here once.
  void Reserve()
  {
    std::uint64_t metadataBlocks = 2;
    std::size_t files = 0;
    std::size_t bodies = 0;
    for (std::uint32_t node = 0; node < FTree.Nodes().size(); ++node) {
      ++metadataBlocks;
      TPlacement &placement = FLayout.Placements[node];
      if (FTree.IsDirectory(node)) {
        const std::uint64_t length = DirectoryLength(FTree, node);
        if (length > MaxExtentLength) {
          placement.DirectoryLength = OversizedDirectory;
          continue;
        }
        placement.DirectoryLength = static_cast<std::uint32_t>(length);
        metadataBlocks += BlocksFor(length);
        continue;
      }
      metadataBlocks += AllocationExtentCount(ExtentCount(node), FLayout.Facts.Revision);
      if (FTree.Size(node) > 0 && !IsInterleavedFile(node)) {
        ++files;
        bodies += placement.Extents == TPlacement::Contiguous ? 1 : 0;
      }
    }
    for (const TInterleavedRun &run : FRuns)
      bodies += run.Shared->Pieces.size();
    FLayout.MetadataBlocks.reserve(metadataBlocks);
    FLayout.FileOrder.reserve(files);
    FLayout.Bodies.reserve(bodies);
  }

  // Pre-order: each entry, then (for a directory) its identifiers, then its
  // children; file bodies are numbered in the same order, so the image reads
  // the source files one after the other.
  void PlaceMetadata()
  {
    FLayout.MetadataBlocks.push_back(MetadataBlock(TMetadataKind::FileSet, 0, 0));
    FLayout.MetadataBlocks.push_back(MetadataBlock(TMetadataKind::FileSetTerminator, 0, 0));
    std::vector<std::uint32_t> pending{TSourceTree::RootIndex};
    std::uint64_t uniqueId = 15;
    while (!pending.empty()) {
      const std::uint32_t node = pending.back();
      pending.pop_back();
      const std::uint64_t id = node == TSourceTree::RootIndex ? 0 : (uniqueId = NextUniqueId(uniqueId));
      Place(node, id);
      const auto children = FTree.Children(node);
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back(*it);
    }
    FLayout.Facts.NextUniqueId = NextUniqueId(uniqueId);
  }

  void Place(std::uint32_t ANode, std::uint64_t AUniqueId)
  {
    TPlacement &placement = FLayout.Placements[ANode];
    placement.UniqueId = static_cast<std::uint32_t>(AUniqueId);
    placement.EntryBlock = CurrentBlock();
    FLayout.MetadataBlocks.push_back(MetadataBlock(TMetadataKind::Entry, ANode, 0));
    if (!FTree.IsDirectory(ANode)) {
      ++FLayout.Facts.FileCount;
      placement.AedCount = AllocationExtentCount(ExtentCount(ANode), FLayout.Facts.Revision);
      if (placement.AedCount > MaxAllocationExtents)
        throw EUdfError("File has too many extents for one UDF entry: '" + FTree.SourcePath(ANode) + "'");
      placement.FirstAedBlock = CurrentBlock();
      for (std::uint32_t i = 0; i < placement.AedCount; ++i)
        FLayout.MetadataBlocks.push_back(MetadataBlock(TMetadataKind::AllocationExtent, ANode, i));
      // The interleaved file has no body of its own: its entry lists its streams' blocks.
      if (FTree.Size(ANode) > 0 && !IsInterleavedFile(ANode))
        FLayout.FileOrder.push_back(ANode);
      return;
    }
    ++FLayout.Facts.DirectoryCount;
    std::uint64_t subdirectories = 0;
    for (std::uint32_t child : FTree.Children(ANode))
      subdirectories += FTree.IsDirectory(child) ? 1 : 0;
    // The entry's link count has 16 bits; a folder with 65,535 or more
    // sub-folders keeps the largest count rather than wrap to a small one.
    placement.LinkCount = static_cast<std::uint16_t>(std::min<std::uint64_t>(1 + subdirectories, 0xFFFF));
    if (placement.DirectoryLength > MaxExtentLength)
      throw EUdfError("Folder has too many entries for one UDF directory: '" + FTree.SourcePath(ANode) + "'");
    placement.DataBlock = CurrentBlock();
    const std::uint64_t blocks = BlocksFor(placement.DirectoryLength);
    for (std::uint64_t i = 0; i < blocks; ++i)
      FLayout.MetadataBlocks.push_back(
          MetadataBlock(TMetadataKind::DirectoryData, ANode, static_cast<std::uint32_t>(i)));
  }

  std::uint32_t CurrentBlock() const { return static_cast<std::uint32_t>(FLayout.MetadataBlocks.size()); }

  // Bodies follow the metadata, each on its own run of blocks; large ones
  // start on an image offset that is a multiple of BodyAlignment.
  // An interleaving's run takes the place of the first of its streams.
  std::uint64_t PlaceFileBodies(std::uint64_t AFirstBlock, std::uint64_t AAlignedBodyMinimum)
  {
    std::uint64_t block = AFirstBlock;
    for (std::uint32_t node : FLayout.FileOrder) {
      if (TInterleavedRun *run = RunOf(node)) {
        block = PlaceRun(*run, block);
        continue;
      }
      const std::uint64_t size = FTree.Size(node);
      if (size >= AAlignedBodyMinimum)
        block = Aligned(block);
      CheckBlock(block + BlocksFor(size));
      FLayout.Placements[node].DataBlock = static_cast<std::uint32_t>(block);
      FLayout.Bodies.push_back({node, static_cast<std::uint32_t>(block), 0, size});
      block += BlocksFor(size);
    }
    return block;
  }

  std::uint64_t PlaceRun(TInterleavedRun &ARun, std::uint64_t ABlock)
  {
    if (ARun.Placed)
      return ABlock;
    ARun.Placed = true;
    const std::uint64_t start = Aligned(ABlock);
    CheckBlock(start + ARun.Blocks);
    const TSharedInterleaving &shared = *ARun.Shared;
    for (std::size_t i = 0; i < shared.Pieces.size(); ++i) {
      const TInterleavedPiece &piece = shared.Pieces[i];
      FLayout.Bodies.push_back({shared.Streams[piece.Stream], static_cast<std::uint32_t>(start + ARun.PieceBlocks[i]),
                                piece.Offset, piece.Length});
    }
    const std::array<std::uint32_t, 3> nodes{shared.Streams[0], shared.Streams[1], shared.Interleaved};
    for (std::size_t i = 0; i < 3; ++i) {
      auto &extents = FLayout.ExplicitExtents[ARun.Extents[i]];
      for (TExtentRun &extent : extents)
        extent.Block += static_cast<std::uint32_t>(start);
      FLayout.Placements[nodes[i]].DataBlock = extents.empty() ? 0 : extents.front().Block;
    }
    return start + ARun.Blocks;
  }

  std::uint64_t Aligned(std::uint64_t ABlock) const
  {
    constexpr std::uint64_t SectorsPerAlignment = BodyAlignment / BlockSize;
    return RoundUp(FLayout.Facts.PartitionStart + ABlock, SectorsPerAlignment) - FLayout.Facts.PartitionStart;
  }

  static void CheckBlock(std::uint64_t AEnd)
  {
    if (AEnd > std::numeric_limits<std::uint32_t>::max())
      throw EUdfError("The image would exceed the largest UDF partition (2^32 blocks)");
  }

private:
  // The run of the interleaving ANode belongs to, if any: interleavings are
  // few, their files marked by their explicit extents.
  TInterleavedRun *RunOf(std::uint32_t ANode)
  {
    const std::uint32_t extents = FLayout.Placements[ANode].Extents;
    if (extents == TPlacement::Contiguous)
      return nullptr;
    for (TInterleavedRun &run : FRuns)
      if (std::find(run.Extents.begin(), run.Extents.end(), extents) != run.Extents.end())
        return &run;
    return nullptr;
  }

  bool IsInterleavedFile(std::uint32_t ANode)
  {
    const TInterleavedRun *run = RunOf(ANode);
    return run && run->Shared->Interleaved == ANode;
  }

  std::uint64_t ExtentCount(std::uint32_t ANode) const
  {
    const TPlacement &placement = FLayout.Placements[ANode];
    if (placement.Extents != TPlacement::Contiguous)
      return FLayout.ExplicitExtents[placement.Extents].size();
    return (FTree.Size(ANode) + MaxExtentLength - 1) / MaxExtentLength;
  }

  const TSourceTree &FTree;
  TLayout &FLayout;
  std::vector<TInterleavedRun> FRuns;
};

} // namespace

std::span<const TExtentRun> FileExtents(const TLayout &ALayout, const TSourceTree &ATree, std::uint32_t ANode,
                                        std::vector<TExtentRun> &AScratch)
{
  const TPlacement &placement = ALayout.Placements[ANode];
  if (placement.Extents != TPlacement::Contiguous)
    return ALayout.ExplicitExtents[placement.Extents];
  AScratch = ContiguousExtents(placement.DataBlock, ATree.Size(ANode));
  return AScratch;
}

TAdSlice AdSlice(std::span<const TExtentRun> AExtents, const TRevisionTraits &ARevision, int AAllocationExtent)
{
  const std::size_t entrySlots = EntryAdSlots(ARevision);
  const std::size_t extentSlots = AllocationExtentAdSlots(ARevision);
  if (AAllocationExtent < 0) {
    if (AExtents.size() <= entrySlots)
      return {AExtents, false};
    return {AExtents.first(entrySlots - 1), true};
  }
  const std::size_t first = entrySlots - 1 + static_cast<std::size_t>(AAllocationExtent) * (extentSlots - 1);
  const std::span<const TExtentRun> rest = AExtents.subspan(first);
  if (rest.size() <= extentSlots)
    return {rest, false};
  return {rest.first(extentSlots - 1), true};
}

std::uint32_t AllocationExtentCount(std::uint64_t AExtentCount, const TRevisionTraits &ARevision)
{
  const std::size_t entrySlots = EntryAdSlots(ARevision);
  const std::size_t extentSlots = AllocationExtentAdSlots(ARevision);
  if (AExtentCount <= entrySlots)
    return 0;
  const std::uint64_t rest = AExtentCount - (entrySlots - 1);
  // Every allocation extent but the last holds extentSlots - 1 and a continuation.
  return static_cast<std::uint32_t>(rest <= extentSlots ? 1 : 1 + (rest - 2) / (extentSlots - 1));
}

std::uint64_t DirectoryLength(const TSourceTree &ATree, std::uint32_t ANode)
{
  std::uint64_t length = IdentifierLength(0, 0); // the parent entry
  for (std::uint32_t child : ATree.Children(ANode))
    length += IdentifierLength(ATree.IdentifierSize(child), length);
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
  if (ATree.Nodes().size() > MaxNodeCount)
    throw EUdfError("Too many files and folders for one UDF image (" + std::to_string(ATree.Nodes().size()) + ")");
  layout.Placements.resize(ATree.Nodes().size());

  TPlanner planner(ATree, layout);
  planner.PlanInterleavedRuns(AAlignedBodyMinimum);
  planner.Reserve();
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
  const std::uint64_t end = planner.PlaceFileBodies(dataStart, AAlignedBodyMinimum);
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
