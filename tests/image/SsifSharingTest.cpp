// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ClipExtents.h"
#include "image/IsoBuilder.h"
#include "image/SsifInterleaving.h"
#include "image/SsifProof.h"
#include "image/SsifSharing.h"

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "support/ThreeDMovie.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A unit is 32 packets of 192 bytes, 6144 bytes, which is three 2048-byte blocks; the tests below
// give stream sizes in multiples of 6144.
constexpr std::uint32_t Unit = 32; // source packets per aligned unit

TEST(ClipExtentsTest, LibblurayReadsTheFixturesExtentStartPoints)
{
  TTempDir dir;
  TThreeDMovie movie;
  movie.Extents = 5;
  movie.MaxUnitsPerExtent = 1; // extent 1 takes two units, every other one
  const TThreeDFiles files = WriteThreeDMovie(dir.Path(), movie).at(0);
  for (const fs::path &clpi : {files.BaseClipInfo, files.DependentClipInfo}) {
    const TClipExtents extents = ReadClipExtents(clpi);
    EXPECT_TRUE(extents.Readable) << clpi;
    // Start points are in packets, so the gaps 32, 64, 32, 32 show extent 1 as the one two-unit
    // extent among the five.
    EXPECT_EQ(extents.StartPoints, (std::vector<std::uint32_t>{0, Unit, 3 * Unit, 4 * Unit, 5 * Unit})) << clpi;
  }

  // A clip written without a table still parses: Readable stays true and only StartPoints is
  // empty, unlike the junk file below, which is not readable at all.
  movie.Variant = TSsifVariant::NoExtentTable;
  const TThreeDFiles plain = WriteThreeDMovie(dir / "plain", movie).at(0);
  const TClipExtents none = ReadClipExtents(plain.BaseClipInfo);
  EXPECT_TRUE(none.Readable);
  EXPECT_TRUE(none.StartPoints.empty());

  std::ofstream(dir / "junk.clpi") << "no clip information at all";
  EXPECT_FALSE(ReadClipExtents(dir / "junk.clpi").Readable);
}

// libbluray makes room for as many points as the count says; a count past
// the block never reaches it, and the clip then has no table.
TEST(ClipExtentsTest, ACountPastItsBlockIsNoTable)
{
  TTempDir dir;
  // Each claimed count, from one past the five points the block holds up to UINT32_MAX, must give
  // TableOverflows and no points rather than a partial table.
  for (const std::uint32_t count : {6U, 1U << 24, 1U << 28, UINT32_MAX}) {
    TThreeDMovie movie;
    movie.BaseCountClaimed = count; // the block holds 5 points
    movie.Extents = 5;
    const TThreeDFiles files = WriteThreeDMovie(dir / std::to_string(count), movie).at(0);
    const TClipExtents extents = ReadClipExtents(files.BaseClipInfo);
    EXPECT_TRUE(extents.TableOverflows) << count;
    EXPECT_TRUE(extents.StartPoints.empty()) << count;
    // Only the base clip's count is falsified, so the dependent clip must still yield all five
    // points in every round.
    EXPECT_EQ(ReadClipExtents(files.DependentClipInfo).StartPoints.size(), 5u) << "the honest clip's table";
  }
}

TEST(SsifInterleavingTest, PairsExtentsInEitherOrder)
{
  // Base points {0, 32, 96} in 30720 bytes cut it into 6144, 12288 and 12288 bytes; the
  // dependent's {0, 64, 96} in 24576 bytes cut it into 12288, 6144 and 6144.
  const TStreamExtents base{"00001.m2ts", 5 * 6144, {0, Unit, 3 * Unit}};
  const TStreamExtents dependent{"00002.m2ts", 4 * 6144, {0, 2 * Unit, 3 * Unit}};
  // Pieces are {stream, offset, length}; with true each pair starts with the dependent extent
  // (stream 1), and the lengths add up to 30720 + 24576 = 55296 bytes.
  EXPECT_EQ(InterleaveExtents(base, dependent, true),
            (std::vector<TSsifPiece>{{1, 0, 12288}, {0, 0, 6144}, {1, 12288, 6144}, {0, 6144, 12288},
                                     {1, 18432, 6144}, {0, 18432, 12288}}));
  // With false the base extent leads, so the first piece is base bytes 0 to 6144.
  EXPECT_EQ(InterleaveExtents(base, dependent, false).front(), (TSsifPiece{0, 0, 6144}));
}

TEST(SsifInterleavingTest, RefusesTablesThatDoNotCutBothStreamsIntoBlocks)
{
  const struct {
    TStreamExtents Dependent;
    const char *Reason;
  } cases[] = {
      {{"d.m2ts", 2 * 6144, {}}, "d.m2ts has no extent start points"},
      {{"d.m2ts", 2 * 6144, {Unit, 2 * Unit}}, "do not begin at its first packet"},
      {{"d.m2ts", 2 * 6144, {0, Unit, Unit}}, "do not rise"},
      {{"d.m2ts", 2 * 6144, {0, 2 * Unit}}, "reach past its end"},
      {{"d.m2ts", 2 * 6144, {0, 1}}, "extent 0 of d.m2ts is not a whole number of 2048-byte blocks"},
      {{"d.m2ts", 2 * 6144 + 192, {0, Unit}}, "extent 1 of d.m2ts is not a whole number"},
      {{"d.m2ts", 2 * 6144, {0}}, "b.m2ts has 2 extents, d.m2ts 1"},
  };
  // The base has two extents of 6144 bytes (64 packets), so a dependent point of 64 already lies
  // at its end and counts as past it.
  const TStreamExtents base{"b.m2ts", 2 * 6144, {0, Unit}};
  for (const auto &c : cases) {
    try {
      InterleaveExtents(base, c.Dependent, true);
      // Messages are matched as substrings, so each Reason needs only be a recognisable part of
      // the refusal.
      ADD_FAILURE() << "accepted, expected: " << c.Reason;
    } catch (const ESsifNotShared &e) {
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
  }
}

TEST(SsifSharingTest, SharesOnlyWhatTheBytesProve)
{
  const struct {
    TSsifVariant Variant;
    const char *Reason; // empty: shared
  } cases[] = {
      {TSsifVariant::Exact, ""},
      {TSsifVariant::BaseViewFirst, ""},
      {TSsifVariant::OneByteDifferent, "its bytes differ from 00001.m2ts and 00002.m2ts interleaved, at byte "},
      {TSsifVariant::NoExtentTable, "00001.clpi has no extent start points"},
      {TSsifVariant::TableOffByOneUnit, "its bytes differ from 00001.m2ts and 00002.m2ts interleaved, at byte "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Reason);
    TTempDir dir;
    TThreeDMovie movie;
    movie.Variant = c.Variant;
    movie.Extents = 40;
    WriteThreeDMovie(dir.Path(), movie);
    const TSsifSharing sharing = FindSharedSsif(dir.Path());
    const std::uint64_t ssifSize = fs::file_size(dir / "BDMV/STREAM/SSIF/00001.ssif");
    // An empty Reason marks the variants expected to be shared.
    if (*c.Reason == '\0') {
      ASSERT_EQ(sharing.Shared.size(), 1U);
      EXPECT_TRUE(sharing.Unshared.empty());
      const TSharedSsif &shared = sharing.Shared[0];
      EXPECT_EQ(shared.Interleaved, "BDMV/STREAM/SSIF/00001.ssif");
      EXPECT_EQ(shared.Streams, (std::array<std::string, 2>{"BDMV/STREAM/00001.m2ts", "BDMV/STREAM/00002.m2ts"}));
      EXPECT_EQ(shared.Size, ssifSize);
      // Forty extents in each of the two streams give 80 pieces.
      ASSERT_EQ(shared.Pieces.size(), 80U);
      // The Exact variant interleaves dependent-first and BaseViewFirst base-first, so the first
      // piece's stream tells which order was detected.
      EXPECT_EQ(shared.Pieces[0].Stream, c.Variant == TSsifVariant::Exact ? 1 : 0);
      // The piece lengths must add up to the .ssif size, so the plan accounts for every byte of
      // it.
      std::uint64_t covered = 0;
      for (const TSsifPiece &piece : shared.Pieces)
        covered += piece.Length;
      EXPECT_EQ(covered, ssifSize);
    } else {
      EXPECT_TRUE(sharing.Shared.empty());
      ASSERT_EQ(sharing.Unshared.size(), 1U);
      EXPECT_EQ(sharing.Unshared[0].Interleaved, "BDMV/STREAM/SSIF/00001.ssif");
      EXPECT_NE(sharing.Unshared[0].Reason.find(c.Reason), std::string::npos) << sharing.Unshared[0].Reason;
    }
  }
}

TEST(SsifSharingTest, OneByteDifferentIsFoundWhereItIs)
{
  TTempDir dir;
  TThreeDMovie movie;
  movie.Variant = TSsifVariant::OneByteDifferent;
  WriteThreeDMovie(dir.Path(), movie);
  // The reason must name the exact first differing offset, which for this variant is half the
  // .ssif size.
  const std::uint64_t half = fs::file_size(dir / "BDMV/STREAM/SSIF/00001.ssif") / 2;
  const TSsifSharing sharing = FindSharedSsif(dir.Path());
  ASSERT_EQ(sharing.Unshared.size(), 1U);
  EXPECT_EQ(sharing.Unshared[0].Reason,
            "its bytes differ from 00001.m2ts and 00002.m2ts interleaved, at byte " + std::to_string(half));
}

// A .ssif that is no regular file (here a folder, which opens) is refused
// with its name, and the refusal leaves no descriptor open: a library
// mounted for days meets it on every listing.
TEST(SsifSharingTest, ANonRegularSsifIsRefusedAndLeavesNoDescriptorOpen)
{
  TTempDir dir;
  fs::create_directories(dir / "folder.ssif");
  const std::string stream = dir.WriteFile("00001.m2ts", std::string(6144, 'a')).string();
  // A descriptor counts as open when fcntl(F_GETFD) succeeds on it; the scan covers numbers 0 to
  // 4095.
  const auto openDescriptors = [] {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd)
      count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    return count;
  };
  const int before = openDescriptors();
  // Three refusals in a row, so a descriptor kept by each failed attempt shows up as growth
  // against the count taken before.
  for (int round = 0; round < 3; ++round) {
    try {
      FirstSsifDifference((dir / "folder.ssif").string(), {stream, stream}, {});
      ADD_FAILURE() << "a folder was read as a .ssif";
    } catch (const ESsifNotShared &error) {
      EXPECT_NE(std::string(error.what()).find("folder.ssif"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A probe reads a little of each .ssif: what it lets through must still
// face the full proof before an image may share it.
TEST(SsifSharingTest, AProbeChoosesThePiecesTheFullProofThenDecides)
{
  TTempDir dir;
  TThreeDMovie movie;
  movie.Variant = TSsifVariant::OneByteDifferent;
  movie.Extents = 20;
  WriteThreeDMovie(dir.Path(), movie);
  const std::uint64_t half = fs::file_size(dir / "BDMV/STREAM/SSIF/00001.ssif") / 2;
  // A probe reads only part of the .ssif, so the copy one byte off still comes back as shared
  // here.
  const TSsifSharing probed = FindSharedSsif(dir.Path(), {}, {}, TSsifProof::Probe);
  ASSERT_EQ(probed.Shared.size(), 1U);
  try {
    // The full proof on the probe's pieces must then find the byte the probe missed and give the
    // same message as a full search.
    ProveSharedSsif(dir.Path(), probed.Shared[0]);
    ADD_FAILURE() << "a .ssif one byte off was proven";
  } catch (const ESsifNotShared &e) {
    EXPECT_EQ(std::string(e.what()),
              "its bytes differ from 00001.m2ts and 00002.m2ts interleaved, at byte " + std::to_string(half));
  }

  movie.Variant = TSsifVariant::BaseViewFirst;
  WriteThreeDMovie(dir / "other", movie);
  const TSsifSharing other = FindSharedSsif((dir / "other").string(), {}, {}, TSsifProof::Probe);
  ASSERT_EQ(other.Shared.size(), 1U);
  // In a separate folder of the same directory, the probe still picks base-first pieces, and the
  // full proof accepts them.
  EXPECT_EQ(other.Shared[0].Pieces[0].Stream, 0);
  EXPECT_NO_THROW(ProveSharedSsif((dir / "other").string(), other.Shared[0]));
}

TEST(SsifSharingTest, FindsEveryClipWhateverTheLetterCase)
{
  TTempDir dir;
  TThreeDMovie movie;
  movie.Clips = {{1, 2}, {3, 4}};
  WriteThreeDMovie(dir.Path(), movie);
  // Files are renamed before their folders, and the inner folder before the outer, so each rename
  // still finds its path.
  fs::rename(dir / "BDMV/STREAM/SSIF/00003.ssif", dir / "BDMV/STREAM/SSIF/00003.SSIF");
  fs::rename(dir / "BDMV/STREAM/00004.m2ts", dir / "BDMV/STREAM/00004.M2TS");
  fs::rename(dir / "BDMV/STREAM/SSIF", dir / "BDMV/STREAM/Ssif");
  fs::rename(dir / "BDMV/STREAM", dir / "BDMV/stream");
  const TSsifSharing sharing = FindSharedSsif(dir.Path());
  EXPECT_TRUE(sharing.Unshared.empty()) << sharing.Unshared.at(0).Reason;
  ASSERT_EQ(sharing.Shared.size(), 2U);
  // Reported paths keep the letter case found on disk, not the usual one.
  EXPECT_EQ(sharing.Shared[0].Interleaved, "BDMV/stream/Ssif/00001.ssif");
  EXPECT_EQ(sharing.Shared[1].Interleaved, "BDMV/stream/Ssif/00003.SSIF");
  EXPECT_EQ(sharing.Shared[1].Streams[1], "BDMV/stream/00004.M2TS");
}

TEST(SsifSharingTest, LeftOutFilesAndOddSizesStopSharing)
{
  TTempDir dir;
  WriteThreeDMovie(dir.Path());
  // Each predicate leaves out exactly the one path given.
  const auto leaving = [](std::string APath) { return [APath](const std::string &A) { return A == APath; }; };

  // With the .ssif itself left out there is nothing to refuse, so nothing is unshared.
  EXPECT_TRUE(FindSharedSsif(dir.Path(), leaving("BDMV/STREAM/SSIF/00001.ssif")).Unshared.empty());
  // Leaving out the SSIF folder leaves no .ssif to share.
  EXPECT_TRUE(FindSharedSsif(dir.Path(), leaving("BDMV/STREAM/SSIF")).Shared.empty());
  const TSsifSharing dependentOut = FindSharedSsif(dir.Path(), leaving("BDMV/STREAM/00002.m2ts"));
  ASSERT_EQ(dependentOut.Unshared.size(), 1U);
  EXPECT_EQ(dependentOut.Unshared[0].Reason, "00002.m2ts is left out of the image");

  // Appending one more unit to the dependent stream makes the two streams together longer than the
  // .ssif, which stops sharing.
  std::ofstream(dir / "BDMV/STREAM/00002.m2ts", std::ios::app) << std::string(6144, 'x');
  const TSsifSharing longer = FindSharedSsif(dir.Path());
  ASSERT_EQ(longer.Unshared.size(), 1U);
  EXPECT_NE(longer.Unshared[0].Reason.find("00001.m2ts and 00002.m2ts together"), std::string::npos)
      << longer.Unshared[0].Reason;
}

TEST(SsifSharingTest, AStopDuringTheProofStopsTheSearch)
{
  TTempDir dir;
  WriteThreeDMovie(dir.Path());
  // An exception thrown from the callback passed as the third argument ends FindSharedSsif as it
  // is, rather than becoming an unshared reason.
  EXPECT_THROW(FindSharedSsif(dir.Path(), {}, [] { throw std::logic_error("stop"); }), std::logic_error);
}

TEST(SsifSharingTest, LinesNameTheFilesAndTheSaving)
{
  // Pieces stay empty here; the saving in the line comes from Size alone, 21.3 GiB.
  const TSharedSsif shared{"BDMV/STREAM/SSIF/00001.ssif",
                           {"BDMV/STREAM/00001.m2ts", "BDMV/STREAM/00002.m2ts"},
                           {},
                           static_cast<std::uint64_t>(21.3 * 1024 * 1024 * 1024)};
  EXPECT_EQ(SharedSsifLine(shared), "00001.ssif stored once with 00001.m2ts and 00002.m2ts: 21.3 GiB saved");
  EXPECT_EQ(UnsharedSsifLine({"BDMV/STREAM/SSIF/00001.ssif", "00001.clpi has no extent start points"}),
            "00001.ssif stored in full: 00001.clpi has no extent start points");
}

} // namespace

namespace {

// The free-space check weighs the image as it will be: a 3D movie whose
// image fits only with its .ssif stored once is imaged there, and refused
// with the old layout.
TEST(SsifSharingBuildTest, TheFreeSpaceCheckCountsTheImagesRealSize)
{
  TTempDir dir;
  TThreeDMovie movie;
  movie.Extents = 40;
  movie.MaxUnitsPerExtent = 40;
  WriteThreeDMovie(dir / "movie", movie);
  const std::uint64_t ssif = fs::file_size(dir / "movie/BDMV/STREAM/SSIF/00001.ssif");
  // A 64 MiB tmpfs, so free space is known exactly; the test is skipped where it cannot be
  // mounted.
  TTmpfsMount disk(dir / "disk", 64 * 1024 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.Error();
  // Room for the streams once and the image's structures, not for the .ssif too.
  disk.FillLeaving(ssif + ssif / 2);

  TIsoBuilder full;
  // With sharing off the .ssif is stored beside its streams, needing about twice its size, more
  // than the one and a half left free.
  full.SetShareInterleaved(false);
  try {
    full.Build((dir / "movie").string(), (disk.Path() / "full.iso").string(), "BDAREA");
    ADD_FAILURE() << "an image larger than the free space was built";
  } catch (const EIsoFileError &e) {
    EXPECT_NE(std::string(e.what()).find("not enough space"), std::string::npos) << e.what();
  }

  TIsoBuilder shared;
  std::vector<std::string> lines;
  // The callback sees the sharing decision made during the build, so exactly one shared line shows
  // that the .ssif was stored once.
  shared.SetOnSsifSharing([&lines](const TSsifSharing &ASharing) {
    for (const TSharedSsif &item : ASharing.Shared)
      lines.push_back(SharedSsifLine(item));
  });
  shared.Build((dir / "movie").string(), (disk.Path() / "shared.iso").string(), "BDAREA");
  ASSERT_EQ(lines.size(), 1U);
  // rfind at position 0 is a prefix test; the saved size after the colon is not checked.
  EXPECT_EQ(lines[0].rfind("00001.ssif stored once with 00001.m2ts and 00002.m2ts: ", 0), 0U) << lines[0];
  // The smaller image must still read back as the source tree.
  EXPECT_TRUE(UdfReadMatchesSource(disk.Path() / "shared.iso", dir / "movie"));
}

} // namespace
