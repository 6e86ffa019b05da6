// SPDX-License-Identifier: GPL-3.0-or-later
// Interleaved files stored once with their two streams (a 3D movie's .ssif
// and its .m2ts files), and files whose extents continue in allocation
// extent descriptors: the plan's invariants, the errors, and the images read
// back byte for byte by libudfread and 7-Zip.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "udf/FileSystemImage.h"
#include "udf/Layout.h"
#include "udf/SourceTree.h"
#include "udf/UdfError.h"

namespace fs = std::filesystem;
using namespace udf;

namespace {

constexpr TImageIdentity FixedIdentity{1700000000, 0x0123456789ABCDEFull};
constexpr std::uint64_t Unit = 6144; // three blocks: one aligned unit of a 3D stream

const std::string BaseStream = "BDMV/STREAM/00001.m2ts";
const std::string DependentStream = "BDMV/STREAM/00002.m2ts";
const std::string Interleaved = "BDMV/STREAM/SSIF/00001.ssif";

// Pieces as (stream, length); offsets follow from the order.
using TPieceLengths = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

// Writes the two streams and their interleaving below ARoot (plus a few
// ordinary files around them) and returns the interleaving. ASparse: the
// three files have their sizes but no bytes, for plans of huge files.
TInterleaving WriteInterleavedFolder(const TTempDir &ADir, const std::string &ARoot, const TPieceLengths &APieces,
                                     bool ASparse = false)
{
  TInterleaving Result;
  Result.Interleaved = Interleaved;
  Result.Streams = {BaseStream, DependentStream};
  std::array<std::uint64_t, 2> Sizes{0, 0};
  for (const auto &[Stream, Length] : APieces) {
    Result.Pieces.push_back({Stream, Sizes[Stream], Length});
    Sizes[Stream] += Length;
  }
  if (ASparse) {
    ADir.WriteSparseFile(ARoot + "/" + BaseStream, static_cast<std::int64_t>(Sizes[0]), {});
    ADir.WriteSparseFile(ARoot + "/" + DependentStream, static_cast<std::int64_t>(Sizes[1]), {});
    ADir.WriteSparseFile(ARoot + "/" + Interleaved, static_cast<std::int64_t>(Sizes[0] + Sizes[1]), {});
    return Result;
  }
  const std::array<std::string, 2> Bytes{PatternBytes(Sizes[0], 11), PatternBytes(Sizes[1], 12)};
  std::string Joined;
  for (const TInterleavedPiece &Piece : Result.Pieces)
    Joined += Bytes[Piece.Stream].substr(Piece.Offset, Piece.Length);
  ADir.WriteFile(ARoot + "/" + BaseStream, Bytes[0]);
  ADir.WriteFile(ARoot + "/" + DependentStream, Bytes[1]);
  ADir.WriteFile(ARoot + "/" + Interleaved, Joined);
  ADir.WriteFile(ARoot + "/BDMV/index.bdmv", PatternBytes(278, 1));
  ADir.WriteFile(ARoot + "/BDMV/STREAM/00003.m2ts", PatternBytes(Unit * 20 + 192, 13));
  return Result;
}

// Dependent view first in each pair, as discs lay it out; lengths vary, some
// pieces large enough to be placed for cloning, some not.
TPieceLengths MixedPieces()
{
  TPieceLengths Pieces;
  const std::uint64_t Units[][2] = {{1, 3}, {11, 12}, {2, 1}, {13, 11}, {1, 1}, {12, 2}, {3, 14}};
  for (const auto &Pair : Units) {
    Pieces.push_back({1, Pair[0] * Unit});
    Pieces.push_back({0, Pair[1] * Unit});
  }
  return Pieces;
}

std::shared_ptr<IFileSystemImage> NewImage(int ARevision)
{
  auto Image = CreateUdfFileSystemImage(FixedIdentity);
  Image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  Image->SetFileSystemsToCreate(FsiFileSystemUDF);
  Image->SetVolumeName("INTERLEAVED");
  Image->SetUDFRevision(ARevision);
  return Image;
}

// The image of ASource, sharing AInterleaving unless it is null; returns its size.
std::int64_t BuildImage(const fs::path &ASource, int ARevision, const TInterleaving *AInterleaving,
                        const fs::path &AImage)
{
  auto Image = NewImage(ARevision);
  Image->Root()->AddTree(ASource.string(), false);
  if (AInterleaving)
    Image->ShareInterleaved(*AInterleaving);
  auto Stream = Image->CreateResultImage()->ImageStream();
  return WriteImageFile(*Stream, AImage, false);
}

void ExpectUdfinfoHappy(const fs::path &AImage)
{
  const TUdfInfo Info = RunUdfInfo(AImage);
  ASSERT_EQ(Info.Process.ExitCode, 0) << Info.Process.Describe({"udfinfo", AImage.string()});
  EXPECT_EQ(Info.Process.Err, "") << "udfinfo complained";
  EXPECT_EQ(Info.Field("integrity"), "closed");
}

std::string RevisionName(const ::testing::TestParamInfo<int> &AInfo)
{
  return AInfo.param == 0x250 ? "Udf250" : "Udf102";
}

class TInterleavedImage : public ::testing::TestWithParam<int> {
protected:
  TTempDir FWork{"ostrail-udf-interleaved"};
  fs::path Source() const { return FWork / "src"; }
};

TEST_P(TInterleavedImage, StoredOnceAndReadBackByEveryReader)
{
  const TInterleaving Interleaving = WriteInterleavedFolder(FWork, "src", MixedPieces());
  const std::int64_t Plain = BuildImage(Source(), GetParam(), nullptr, FWork / "plain.udf");
  const fs::path ImagePath = FWork / "shared.udf";
  const std::int64_t Shared = BuildImage(Source(), GetParam(), &Interleaving, ImagePath);

  // The interleaved file's bytes are no longer stored a second time; at most
  // one pad block per piece and one for the alignment of the run are added.
  const auto SsifSize = static_cast<std::int64_t>(fs::file_size(Source() / Interleaved));
  EXPECT_LE(Shared, Plain - SsifSize + static_cast<std::int64_t>(Interleaving.Pieces.size() + 1) * 2048);
  EXPECT_GE(Shared, Plain - SsifSize - 2 * 2048);

  EXPECT_TRUE(UdfReadMatchesSource(ImagePath, Source()));
  EXPECT_TRUE(SevenZipExtractMatchesSource(ImagePath, Source(), FWork / "extracted"));
  EXPECT_TRUE(SevenZipStreamMatchesSource(ImagePath, Interleaved, Source() / Interleaved));
  ExpectUdfinfoHappy(ImagePath);

  // The same tree gives the same bytes.
  BuildImage(Source(), GetParam(), &Interleaving, FWork / "again.udf");
  EXPECT_EQ(ReadWholeFile(ImagePath), ReadWholeFile(FWork / "again.udf"));
}

// Thousands of pieces, most of a single block: each stream's entry lists
// thousands of extents, most of them in allocation extent descriptors; every
// fifth base piece is large enough to be placed for cloning, so the
// interleaved file skips pads and lists over a hundred extents itself.
TEST_P(TInterleavedImage, ThousandsOfExtentsContinueInAllocationExtents)
{
  TPieceLengths Pieces;
  for (int I = 0; I < 1500; ++I) {
    Pieces.push_back({1, 2048});
    Pieces.push_back({0, I % 5 == 0 ? 11 * Unit : 2048});
  }
  const TInterleaving Interleaving = WriteInterleavedFolder(FWork, "src", Pieces);
  {
    TSourceTree Tree;
    Tree.AddTree(Source().string(), false);
    Tree.AddSharedInterleaving(ResolveInterleaving(Tree, Interleaving));
    const TLayout Layout = PlanLayout(Tree, RevisionTraits(GetParam()), "\x08L", 1700000000, 42);
    const std::uint32_t Node = Tree.SharedInterleavings().front().Interleaved;
    std::vector<TExtentRun> Scratch;
    EXPECT_GT(FileExtents(Layout, Tree, Node, Scratch).size(), EntryAdSlots(RevisionTraits(0x250)));
  }
  const fs::path ImagePath = FWork / "many.udf";
  BuildImage(Source(), GetParam(), &Interleaving, ImagePath);

  EXPECT_TRUE(UdfReadMatchesSource(ImagePath, Source()));
  EXPECT_TRUE(SevenZipListMatchesSource(ImagePath, Source()));
  EXPECT_TRUE(SevenZipStreamMatchesSource(ImagePath, "BDMV/STREAM/00003.m2ts", Source() / "BDMV/STREAM/00003.m2ts"));
  // 7-Zip does not follow allocation extent descriptors: it refuses such a
  // file ("Unsupported Method"). It must never hand out other bytes instead.
  for (const std::string &Stream : {BaseStream, DependentStream, Interleaved}) {
    TSourceComparer Comparer(Source() / Stream);
    const TProcessResult Process =
        SevenZipStream(ImagePath, Stream, [&](const char *AData, std::size_t ACount) { Comparer.Feed(AData, ACount); });
    if (Process.ExitCode == 0 && SevenZipProblems(Process).empty())
      EXPECT_TRUE(Comparer.Finish("7-Zip '" + Stream + "'"));
    else
      EXPECT_NE(Process.Err.find("Unsupported"), std::string::npos) << Process.Err;
  }
  ExpectUdfinfoHappy(ImagePath);
}

INSTANTIATE_TEST_SUITE_P(Revisions, TInterleavedImage, ::testing::Values(0x250, 0x102), RevisionName);

// Every block of a file as its extents list it, in order.
std::vector<std::uint64_t> ListedBlocks(std::span<const TExtentRun> AExtents)
{
  std::vector<std::uint64_t> Blocks;
  for (const TExtentRun &Extent : AExtents)
    for (std::uint64_t I = 0; I < (Extent.Length + 2047) / 2048; ++I)
      Blocks.push_back(Extent.Block + I);
  return Blocks;
}

// The small mixed clip, and one of sparse files whose pieces and merged runs
// exceed the largest extent.
TEST(InterleavedLayoutTest, StreamsInterleavedOnceAndListedInBothOrders)
{
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const TPieceLengths Huge{{1, GiB + Unit * 100}, {0, 2 * GiB}, {1, Unit}, {0, Unit * 11}};
  for (const bool Sparse : {false, true}) {
    TTempDir Work{"ostrail-udf-interleaved-plan"};
    const TInterleaving Interleaving = WriteInterleavedFolder(Work, "src", Sparse ? Huge : MixedPieces(), Sparse);
    TSourceTree Tree;
    Tree.AddTree((Work / "src").string(), false);
    Tree.AddSharedInterleaving(ResolveInterleaving(Tree, Interleaving));
    const TSharedInterleaving &Shared = Tree.SharedInterleavings().front();
    for (int Revision : {0x250, 0x102}) {
      SCOPED_TRACE(std::to_string(Revision) + (Sparse ? " huge" : " mixed"));
      const TLayout Layout = PlanLayout(Tree, RevisionTraits(Revision), "\x08L", 1700000000, 42);
      std::vector<TExtentRun> Scratch;
      auto Extents = [&](std::uint32_t ANode) {
        const auto Span = FileExtents(Layout, Tree, ANode, Scratch);
        return std::vector<TExtentRun>(Span.begin(), Span.end());
      };

      // The pieces' blocks, in the interleaved order and per stream.
      std::vector<std::uint64_t> InOrder;
      std::array<std::vector<std::uint64_t>, 2> PerStream;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans; // [first block, end) of every body
      const std::uint64_t Partition = std::uint64_t{Layout.Facts.PartitionStart} * 2048;
      for (const TBodyPiece &Body : Layout.Bodies) {
        Spans.emplace_back(Body.Block, Body.Block + (Body.Length + 2047) / 2048);
        if (Body.Node != Shared.Streams[0] && Body.Node != Shared.Streams[1])
          continue;
        const int Stream = Body.Node == Shared.Streams[0] ? 0 : 1;
        for (std::uint64_t I = 0; I < Body.Length / 2048; ++I) {
          InOrder.push_back(Body.Block + I);
          PerStream[Stream].push_back(Body.Block + I);
        }
        if (Body.Length >= AlignedBodyMinimum) {
          EXPECT_EQ((Partition + Body.Block * 2048ull - Body.FileOffset) % BodyAlignment, 0u)
              << "a large piece keeps its place in a 4 KiB block";
        }
      }
      std::sort(Spans.begin(), Spans.end());
      for (std::size_t I = 1; I < Spans.size(); ++I)
        EXPECT_LE(Spans[I - 1].second, Spans[I].first) << "block " << Spans[I].first << " holds two bodies";
      ASSERT_EQ(InOrder.size(), fs::file_size(Work / "src" / Interleaved) / 2048);

      const std::array<std::uint32_t, 3> Nodes{Shared.Streams[0], Shared.Streams[1], Shared.Interleaved};
      for (std::uint32_t Node : Nodes) {
        const std::vector<TExtentRun> List = Extents(Node);
        std::uint64_t Sum = 0;
        for (std::size_t I = 0; I < List.size(); ++I) {
          Sum += List[I].Length;
          EXPECT_LE(List[I].Length, MaxExtentLength);
          if (I > 0 && List[I - 1].Length < MaxExtentLength) {
            EXPECT_NE(List[I - 1].Block + List[I - 1].Length / 2048, List[I].Block) << "adjacent extents not merged";
          }
        }
        EXPECT_EQ(Sum, Tree.Node(Node).Size);
      }
      EXPECT_EQ(ListedBlocks(Extents(Shared.Streams[0])), PerStream[0]);
      EXPECT_EQ(ListedBlocks(Extents(Shared.Streams[1])), PerStream[1]);
      EXPECT_EQ(ListedBlocks(Extents(Shared.Interleaved)), InOrder);
      EXPECT_EQ(std::count(Layout.FileOrder.begin(), Layout.FileOrder.end(), Shared.Interleaved), 0)
          << "the interleaved file has no body of its own";
    }
  }
}

// The entry and its allocation extents list every extent exactly once, each
// within its capacity, for counts around every boundary.
TEST(AllocationExtentTest, SlicesCoverEveryExtentOnce)
{
  for (int Revision : {0x250, 0x102}) {
    const TRevisionTraits Traits = RevisionTraits(Revision);
    const std::size_t Entry = EntryAdSlots(Traits), Extent = AllocationExtentAdSlots(Traits);
    for (std::size_t Count : {std::size_t{0}, std::size_t{1}, Entry - 1, Entry, Entry + 1, Entry - 1 + Extent,
                              Entry + Extent, Entry - 2 + 2 * Extent, Entry - 1 + 2 * Extent, std::size_t{5000}}) {
      SCOPED_TRACE(std::to_string(Revision) + ": " + std::to_string(Count) + " extents");
      std::vector<TExtentRun> All;
      for (std::size_t I = 0; I < Count; ++I)
        All.push_back({static_cast<std::uint32_t>(I * 2), 2048});
      const std::uint32_t Aeds = AllocationExtentCount(Count, Traits);
      std::vector<TExtentRun> Listed;
      for (int Part = -1; Part < static_cast<int>(Aeds); ++Part) {
        const TAdSlice Slice = AdSlice(All, Traits, Part);
        const std::size_t Slots = Part < 0 ? Entry : Extent;
        EXPECT_LE(Slice.Extents.size() + (Slice.Continued ? 1 : 0), Slots);
        EXPECT_EQ(Slice.Continued, Part + 1 < static_cast<int>(Aeds));
        Listed.insert(Listed.end(), Slice.Extents.begin(), Slice.Extents.end());
      }
      EXPECT_EQ(Listed, All);
    }
  }
}

TEST(InterleavedErrorTest, RefusedWithTheFileNamed)
{
  TTempDir Work{"ostrail-udf-interleaved-errors"};
  const TInterleaving Good = WriteInterleavedFolder(Work, "src", MixedPieces());
  Work.WriteFile("src/BDMV/STREAM/SSIF/00002.ssif", PatternBytes(Unit, 3));
  auto Changed = [&](auto AChange) {
    TInterleaving Copy = Good;
    AChange(Copy);
    return Copy;
  };
  struct TCase {
    std::string Name;
    TInterleaving Interleaving;
    std::string Named; // the message names this
    std::string Reason;
  };
  const TCase Cases[] = {
      {"missing interleaved file", Changed([](TInterleaving &A) { A.Interleaved = "BDMV/STREAM/SSIF/00009.ssif"; }),
       "00009.ssif", "not a file of the image's tree"},
      {"stream is a folder", Changed([](TInterleaving &A) { A.Streams[1] = "BDMV/STREAM/SSIF"; }),
       "BDMV/STREAM/SSIF'", "not a file of the image's tree"},
      {"stream named twice", Changed([](TInterleaving &A) { A.Streams[1] = A.Streams[0]; }), "00001.ssif",
       "three different files"},
      {"piece not whole blocks", Changed([](TInterleaving &A) { A.Pieces[3].Length += 192; }), BaseStream,
       "not whole 2048-byte blocks"},
      {"piece out of order",
       Changed([](TInterleaving &A) { std::swap(A.Pieces[0], A.Pieces[2]); }), DependentStream, "comes next"},
      {"stream not covered", Changed([](TInterleaving &A) { A.Pieces.pop_back(); }), BaseStream,
       "its pieces cover"},
      {"third stream", Changed([](TInterleaving &A) { A.Pieces[0].Stream = 2; }), "00001.ssif", "stream 2 of 2"},
      {"sizes differ",
       Changed([](TInterleaving &A) {
         A.Interleaved = "BDMV/STREAM/SSIF/00002.ssif";
       }),
       "00002.ssif", "its streams together"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Image = NewImage(0x250);
    Image->Root()->AddTree((Work / "src").string(), false);
    try {
      Image->ShareInterleaved(Case.Interleaving);
      ADD_FAILURE() << "accepted";
    } catch (const EUdfError &AError) {
      const std::string Message = AError.what();
      EXPECT_NE(Message.find(Case.Named), std::string::npos) << Message;
      EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
    }
  }

  auto Image = NewImage(0x250);
  Image->Root()->AddTree((Work / "src").string(), false);
  Image->ShareInterleaved(Good);
  try {
    Image->ShareInterleaved(Good);
    ADD_FAILURE() << "shared twice";
  } catch (const EUdfError &AError) {
    EXPECT_NE(std::string(AError.what()).find("already part of another interleaving"), std::string::npos)
        << AError.what();
  }
}

// A stream is checked as every source file is; the interleaved file is never
// read for the image, so it is looked at once the image is complete. Either
// written to after the scan (same bytes, new change time) fails the image.
TEST(InterleavedChangeTest, ChangedFileOfAnInterleavingFailsTheImage)
{
  for (const std::string &Changed : {Interleaved, DependentStream}) {
    SCOPED_TRACE(Changed);
    TTempDir Work{"ostrail-udf-interleaved-change"};
    const TInterleaving Interleaving = WriteInterleavedFolder(Work, "src", MixedPieces());
    auto Image = NewImage(0x250);
    Image->Root()->AddTree((Work / "src").string(), false);
    Image->ShareInterleaved(Interleaving);
    auto Stream = Image->CreateResultImage()->ImageStream();
    Work.WriteFile("src/" + Changed, ReadWholeFile(Work / "src" / Changed));
    try {
      WriteImageFile(*Stream, Work / "image.udf", false);
      ADD_FAILURE() << "a changed file went unnoticed";
    } catch (const EUdfError &AError) {
      EXPECT_NE(std::string(AError.what()).find(Changed), std::string::npos) << AError.what();
    }
  }
}

} // namespace
