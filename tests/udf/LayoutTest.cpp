// SPDX-License-Identifier: GPL-3.0-or-later
// The plan of an image and the stream rendered from it, checked for the
// invariants readers depend on (independent readers check the results in
// the round-trip tests).

#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "udf/FileSystemImage.h"
#include "udf/ImageRegions.h"
#include "udf/Layout.h"
#include "udf/SourceTree.h"
#include "udf/UdfError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace udf;

namespace {

// Five files and four folders. one.bin of 5000 bytes needs three blocks, two.bin exactly one,
// top.txt one, and the empty file none. a/c stays empty.
class LayoutTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("a/one.bin", PatternBytes(5000, 1));
    FDir.WriteFile("a/b/two.bin", PatternBytes(2048, 2));
    FDir.WriteFile("a/b/empty", "");
    FDir.MakeDir("a/c");
    FDir.WriteFile("top.txt", "top");
    FTree.AddTree(FDir.Path().string(), false);
  }

  // Plans the fixture tree for one UDF revision with every other argument fixed, so plans of
  // different revisions stay comparable.
  TLayout Plan(int ARevision) { return PlanLayout(FTree, RevisionTraits(ARevision), "\x08L", 1700000000, 42); }

  TTempDir FDir;
  TSourceTree FTree;
};

TEST_F(LayoutTest, PartitionHoldsEverythingInItsPlace)
{
  for (int revision : {0x102, 0x201, 0x250}) {
    SCOPED_TRACE(revision);
    const TLayout layout = Plan(revision);
    const TVolumeFacts &facts = layout.Facts;
    // The partition starts on a multiple of 32 blocks, and its end lies at or before the last
    // sector.
    EXPECT_EQ(facts.PartitionStart % 32, 0u);
    EXPECT_GE(layout.SectorCount, MinimumSectorCount);
    EXPECT_EQ(facts.LastSector + 1, layout.SectorCount);
    EXPECT_GE(facts.LastSector, facts.PartitionStart + facts.PartitionLength);
    // Only revision 2.50 has a metadata partition. Its mirror comes first and the metadata follows
    // at once, both whole multiples of 32 blocks, with file data after them. Other revisions put
    // file data straight after the metadata blocks.
    if (revision == 0x250) {
      EXPECT_EQ(facts.MetadataLength % 32, 0u);
      EXPECT_GE(facts.MetadataLength, layout.MetadataBlocks.size());
      EXPECT_EQ(facts.MirrorStart % 32, 0u);
      EXPECT_EQ(facts.MetadataStart, facts.MirrorStart + facts.MetadataLength);
      EXPECT_EQ(layout.FileDataStart, facts.MetadataStart + facts.MetadataLength);
    } else {
      EXPECT_EQ(layout.FileDataStart, layout.MetadataBlocks.size());
    }
    // Metadata block 0 is the file set and block 1 its terminator, so the root's entry is block 2.
    EXPECT_EQ(layout.MetadataBlocks[0].Kind, TMetadataKind::FileSet);
    EXPECT_EQ(layout.MetadataBlocks[1].Kind, TMetadataKind::FileSetTerminator);
    EXPECT_EQ(facts.RootEntryBlock, 2u);

    // Bodies: after the metadata, never at block 0, in order, inside the partition.
    std::uint64_t next = layout.FileDataStart;
    // Bodies follow one another with no gap, 3 + 1 + 1 blocks for this fixture in whatever order
    // FileOrder chooses. The partition ends where the last body does.
    for (std::uint32_t node : layout.FileOrder) {
      const auto &placement = layout.Placements[node];
      EXPECT_EQ(placement.DataBlock, next);
      next += (FTree.Node(node).Size + 2047) / 2048;
    }
    EXPECT_EQ(next, facts.PartitionLength);
    EXPECT_EQ(layout.FileOrder.size(), 3u) << "the empty file gets no blocks";
  }
}

TEST_F(LayoutTest, EntriesAreNumberedAndCounted)
{
  const TLayout layout = Plan(0x250);
  // Both sets catch duplicates: insert reports false for a value already present.
  std::set<std::uint64_t> ids;
  std::set<std::uint32_t> blocks;
  for (std::uint32_t i = 0; i < FTree.Nodes().size(); ++i) {
    const auto &placement = layout.Placements[i];
    EXPECT_TRUE(blocks.insert(placement.EntryBlock).second);
    EXPECT_EQ(layout.MetadataBlocks[placement.EntryBlock].Kind, TMetadataKind::Entry);
    EXPECT_EQ(layout.MetadataBlocks[placement.EntryBlock].Node, i);
    // The root carries unique id 0. Every other entry gets a distinct id of at least 16, and every
    // id stays below NextUniqueId.
    if (i == TSourceTree::RootIndex) {
      EXPECT_EQ(placement.UniqueId, 0u);
    } else {
      EXPECT_GE(placement.UniqueId, 16u);
      EXPECT_TRUE(ids.insert(placement.UniqueId).second);
    }
    EXPECT_LT(placement.UniqueId, layout.Facts.NextUniqueId);
    if (FTree.Node(i).IsDirectory) {
      std::uint16_t subdirectories = 0;
      for (auto child : FTree.Node(i).Children)
        subdirectories += FTree.Node(child).IsDirectory;
      // A folder's link count is one plus one per subfolder: 2 for the root (a), 3 for a (b and
      // c), and 1 for b and c.
      EXPECT_EQ(placement.LinkCount, 1 + subdirectories);
    }
  }
  // The file count includes the empty file, though it has no body.
  EXPECT_EQ(layout.Facts.FileCount, 4u);
  EXPECT_EQ(layout.Facts.DirectoryCount, 4u) << "root, a, a/b, a/c";
}

// Large bodies interleaved with small ones of odd and even block counts, so
// that both a large body that needs a padding sector and one that does not occur.
class AlignmentTest : public ::testing::Test {
protected:
  // Bodies of at least this size are aligned by default; Large - 1 and Large + 1 sit on each side
  // of the threshold.
  static constexpr std::uint64_t Large = AlignedBodyMinimum;

  void Make(const std::vector<std::uint64_t> &ASizes)
  {
    for (std::size_t i = 0; i < ASizes.size(); ++i) {
      // Names f0, f1, … each with a different pattern seed, so no two files have the same bytes.
      std::string name = "f";
      name += std::to_string(i);
      FDir.WriteFile(name, PatternBytes(ASizes[i], i));
    }
    FTree.AddTree(FDir.Path().string(), false);
  }

  TTempDir FDir;
  TSourceTree FTree;
};

TEST_F(AlignmentTest, LargeBodiesStartOn4096ByteBoundariesSmallOnesStayPacked)
{
  // Small bodies of one, two and three blocks sit between large ones, so large bodies fall on both
  // even and odd block offsets.
  Make({1, Large - 1, 5000, Large, 2048, Large + 1, 3 * Large + 7, 100, 2049});
  // A threshold no size reaches gives a plan with no alignment, the baseline against which padding
  // is measured.
  constexpr auto Never = std::numeric_limits<std::uint64_t>::max();
  for (int revision : {0x102, 0x250}) {
    const TLayout packed = PlanLayout(FTree, RevisionTraits(revision), "\x08L", 1, 1, Never);
    // A threshold of zero aligns every body, even the one-byte file, so every body takes the
    // aligned branch.
    for (std::uint64_t threshold : {AlignedBodyMinimum, std::uint64_t{0}}) {
      SCOPED_TRACE(testing::Message() << "revision " << std::hex << revision << std::dec << ", threshold " << threshold);
      const TLayout layout = PlanLayout(FTree, RevisionTraits(revision), "\x08L", 1, 1, threshold);
      std::uint64_t end = layout.FileDataStart;
      std::uint64_t padding = 0;
      std::size_t aligned = 0;
      for (std::uint32_t node : layout.FileOrder) {
        const std::uint64_t size = FTree.Node(node).Size;
        const std::uint64_t block = layout.Placements[node].DataBlock;
        // Alignment applies to the offset in the image, so the partition start counts, not only
        // the block within the partition.
        const std::uint64_t offset = (std::uint64_t{layout.Facts.PartitionStart} + block) * BlockSize;
        ASSERT_GE(block, end) << "bodies overlap";
        if (size >= threshold) {
          EXPECT_EQ(offset % BodyAlignment, 0u) << "body of " << size << " bytes at image offset " << offset;
          // A 4096-byte boundary is two 2048-byte blocks away at most, so one padding sector must
          // always suffice.
          EXPECT_LE(block - end, 1u) << "more than one padding sector before a body of " << size << " bytes";
          ++aligned;
        } else {
          EXPECT_EQ(block, end) << "a small body of " << size << " bytes was moved";
        }
        padding += block - end;
        end = block + (size + BlockSize - 1) / BlockSize;
      }
      EXPECT_EQ(end, layout.Facts.PartitionLength) << "the partition ends with the last body";
      EXPECT_GT(padding, 0u) << "the fixture never needed a padding sector";
      // Padding is the plan's only growth over the unaligned one, and each aligned body adds at
      // most one sector.
      EXPECT_EQ(layout.Facts.PartitionLength, packed.Facts.PartitionLength + padding);
      EXPECT_LE(padding, aligned);
    }
  }
}

TEST_F(AlignmentTest, SharedBytesEstimateCountsWholeBlocksOfAlignedBodiesOnTheDevice)
{
  // Bodies under 4096 bytes have no whole block to share wherever they lie;
  // the others are large enough to be aligned.
  const std::vector<std::uint64_t> sizes{100, 4095, Large, 2049, Large + 1, 3 * Large + 7};
  Make(sizes);
  auto image = CreateUdfFileSystemImage(TImageIdentity{1, 1});
  image->SetUDFRevision(0x250);
  image->Root()->AddTree(FDir.Path().string(), false);
  const auto stream = image->CreateResultImage()->ImageStream();
  // The image stream also answers as IImageRegions; a null cast would mean it does not.
  const auto *regions = dynamic_cast<const IImageRegions *>(stream.get());
  ASSERT_NE(regions, nullptr) << "the UDF image stream describes its regions";
  struct stat info;
  // The device of the source folder, which holds every file of the fixture.
  ASSERT_EQ(stat(FDir.Path().c_str(), &info), 0);
  std::uint64_t expected = 0;
  // Each size is rounded down to a multiple of 4096: 100, 4095 and 2049 add nothing.
  for (std::uint64_t size : sizes)
    expected += size / 4096 * 4096;
  EXPECT_EQ(regions->AlignedSourceBytesOn(info.st_dev), expected);
  EXPECT_EQ(regions->AlignedSourceBytesOn(info.st_dev + 1), 0u) << "sources on another device share nothing";
}

TEST(LayoutLinkCountTest, AFolderWithMoreSubfoldersThanTheCountHoldsIsCappedNotWrapped)
{
  // 65,536 sub-folders would need a link count of 65,537, which 16 bits
  // turn into 1.
  TTempDir dir;
  // Removing 65,536 folders from a disk that discards freed blocks at once
  // takes minutes; in memory it takes a moment.
  TTmpfsMount memory(dir / "memory", 64 * 1024 * 1024);
  // The ordinary temporary folder is used when the memory mount is unavailable; the test still
  // runs, only slower.
  const std::filesystem::path many = (memory.Mounted() ? memory.Path() : dir.Path()) / "many";
  std::filesystem::create_directory(many);
  for (int i = 0; i < 65536; ++i)
    ASSERT_EQ(mkdir((many / std::to_string(i)).c_str(), 0755), 0) << i;
  TSourceTree tree;
  tree.AddTree(many.string(), false);

  const TLayout layout = PlanLayout(tree, RevisionTraits(0x250), "\x08L", 1700000000, 42);

  // The root's count stops at 0xFFFF instead of wrapping, and each empty subfolder counts only
  // itself.
  EXPECT_EQ(layout.Placements[TSourceTree::RootIndex].LinkCount, 0xFFFF);
  EXPECT_EQ(layout.Placements[tree.Node(TSourceTree::RootIndex).Children[0]].LinkCount, 1);
}

TEST(ImageStreamTest, ReproducibleAndIndependentOfReadSizes)
{
  TTempDir dir;
  dir.WriteFile("x/data.bin", PatternBytes(70000, 3));
  dir.WriteFile("y.txt", "y");
  dir.FreezeAccessTimes("");
  // Renders a whole image while reading it in pieces of APiece bytes. A read that returns 0 before
  // the end fails and stops the loop rather than spinning.
  auto render = [&dir](TImageIdentity AIdentity, std::size_t APiece) {
    auto image = CreateUdfFileSystemImage(AIdentity);
    image->SetUDFRevision(0x250);
    image->SetVolumeName("BDAREA");
    image->Root()->AddTree(dir.Path().string(), false);
    auto stream = image->CreateResultImage()->ImageStream();
    std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t got = stream->Read(bytes.data() + done, std::min(APiece, bytes.size() - done));
      EXPECT_GT(got, 0u);
      if (got == 0)
        break;
      done += got;
    }
    char extra;
    EXPECT_EQ(stream->Read(&extra, 1), 0u) << "nothing after the end";
    return bytes;
  };
  const TImageIdentity fixed{1700000000, 0x1234};
  const std::string whole = render(fixed, 1 << 24);
  // 777 does not divide 2048, so reads start and end inside blocks and cross block boundaries.
  EXPECT_EQ(render(fixed, 777), whole) << "odd read sizes change nothing";
  EXPECT_EQ(render(fixed, 2048), whole);
  // Only the first identity field differs from fixed, and that alone changes the bytes.
  EXPECT_NE(render(TImageIdentity{1700000001, 0x1234}, 1 << 24), whole) << "the clock is recorded";
}

TEST(ImageStreamTest, LaterAdditionsDoNotChangeAnEarlierResult)
{
  TTempDir dir;
  dir.WriteFile("first/a.txt", "a");
  dir.WriteFile("second/b.txt", "b");
  // The stream is made before the second tree is added, so its size and bytes must stay those of
  // the first tree alone.
  auto image = CreateUdfFileSystemImage(TImageIdentity{1, 1});
  image->Root()->AddTree((dir.Path() / "first").string(), false);
  auto stream = image->CreateResultImage()->ImageStream();
  const auto size = stream->Size();
  image->Root()->AddTree((dir.Path() / "second").string(), false);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A single read of the recorded size returns all of it, even though the tree has grown since.
  EXPECT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
  EXPECT_GT(image->CreateResultImage()->ImageStream()->Size(), 0);
}

TEST(SourceTreeTest, MergedTreesMayNotShareANameAndAFailedAddChangesNothing)
{
  TTempDir dir;
  dir.WriteFile("first/same.txt", "1");
  dir.WriteFile("second/same.txt", "2");
  dir.WriteFile("second/other.txt", "3");
  TSourceTree tree;
  // AddTree puts the folder's contents, not the folder, into the root, so both same.txt files
  // would land at /same.txt.
  tree.AddTree((dir.Path() / "first").string(), false);
  try {
    tree.AddTree((dir.Path() / "second").string(), false);
    FAIL() << "a second same.txt in the image root was accepted";
  } catch (const EUdfError &e) {
    EXPECT_NE(std::string(e.what()).find("second/same.txt"), std::string::npos) << e.what();
  }
  // other.txt collides with nothing, yet it was not added either: a failing AddTree leaves the
  // tree as it was.
  ASSERT_EQ(tree.Nodes().size(), 2u) << "root and first/same.txt only";
  EXPECT_EQ(tree.Node(TSourceTree::RootIndex).Children.size(), 1u);
}

} // namespace

namespace {

// A file of more extents than one entry holds (2.50: 114 long_ads of at most
// MaxExtentLength) is no longer refused: its descriptors continue in an
// allocation extent right after its entry.
TEST(LargeFileLayoutTest, DescriptorsBeyondTheEntryContinueInAnAllocationExtent)
{
  TTempDir dir;
  // 115 extents of the largest length plus 4097 bytes make 116 extents, more than the 114 a 2.50
  // entry holds.
  const std::uint64_t size = 115 * std::uint64_t{MaxExtentLength} + 4097;
  // The file is sparse with only a few bytes written at the start, so its size costs no real disk
  // space.
  dir.WriteSparseFile("huge.m2ts", static_cast<std::int64_t>(size), {{0, "start"}});
  TSourceTree tree;
  tree.AddTree(dir.Path().string(), false);
  const TLayout layout = PlanLayout(tree, RevisionTraits(0x250), "\x08L", 1700000000, 42);
  const std::uint32_t node = tree.Node(TSourceTree::RootIndex).Children.front();
  const TPlacement &placement = layout.Placements[node];
  // A single allocation extent descriptor block is placed right after the entry in the metadata.
  ASSERT_EQ(placement.AedCount, 1u);
  EXPECT_EQ(placement.FirstAedBlock, placement.EntryBlock + 1);
  EXPECT_EQ(layout.MetadataBlocks[placement.FirstAedBlock].Kind, TMetadataKind::AllocationExtent);
  std::vector<TExtentRun> scratch;
  const auto extents = FileExtents(layout, tree, node, scratch);
  ASSERT_EQ(extents.size(), 116u);
  // Part -1 is the entry itself, which ends with a continuation. Together with part 0 it lists all
  // 116 extents.
  const TAdSlice inEntry = AdSlice(extents, RevisionTraits(0x250), -1);
  EXPECT_TRUE(inEntry.Continued);
  EXPECT_EQ(inEntry.Extents.size() + AdSlice(extents, RevisionTraits(0x250), 0).Extents.size(), 116u);
  // The image must be at least as large as the one file it stores.
  EXPECT_GE(layout.ImageSize(), size);
}

} // namespace
