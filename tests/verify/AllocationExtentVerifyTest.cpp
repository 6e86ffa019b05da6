// SPDX-License-Identifier: GPL-3.0-or-later
// The verifier on an image whose files list more extents than their entries
// hold (a 3D clip's streams, interleaved and stored once): it follows the
// allocation extent descriptors, and a damaged one fails the check by name.

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "verify/ImageVerifier.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string AllProblems(const TVerifyReport &AReport)
{
  std::string text;
  for (const std::string &problem : AReport.Problems())
    text += "\n  " + problem;
  return text;
}

TEST(AllocationExtentVerifyTest, FollowsContinuationsAndNamesADamagedOne)
{
  TTempDir work("ostrail-verify-aed");
  udf::TInterleaving clip{"BDMV/STREAM/SSIF/00001.ssif", {"BDMV/STREAM/00001.m2ts", "BDMV/STREAM/00002.m2ts"}, {}};
  for (std::uint64_t i = 0; i < 800; ++i) {
    clip.Pieces.push_back({1, i * 2048, 2048});
    clip.Pieces.push_back({0, i * 2048, 2048});
  }
  const std::string base = PatternBytes(800 * 2048, 1), dependent = PatternBytes(800 * 2048, 2);
  std::string joined;
  for (std::size_t i = 0; i < 800; ++i)
    joined += dependent.substr(i * 2048, 2048) + base.substr(i * 2048, 2048);
  work.WriteFile("movie/BDMV/index.bdmv", "INDX0200");
  work.WriteFile("movie/" + clip.Streams[0], base);
  work.WriteFile("movie/" + clip.Streams[1], dependent);
  work.WriteFile("movie/" + clip.Interleaved, joined);

  auto image = CreateUdfFileSystemImage(TImageIdentity{1700000000, 42});
  image->SetUDFRevision(UdfRevision250);
  image->SetVolumeName("BDAREA");
  image->Root()->AddTree((work / "movie").string(), false);
  image->ShareInterleaved(clip);
  const fs::path good = work / "good.iso";
  WriteImageFile(*image->CreateResultImage()->ImageStream(), good, false);

  const TVerifyReport report = VerifyImage(good.string(), (work / "movie").string());
  EXPECT_TRUE(report.Passed()) << AllProblems(report);

  // Every copy of every allocation extent (the metadata file's and its
  // mirror's) gets one byte of a descriptor changed, its CRC left as it was.
  std::string bytes = ReadWholeFile(good);
  int damaged = 0;
  for (std::size_t at = 0; at + 2048 <= bytes.size(); at += 2048)
    if (static_cast<std::uint8_t>(bytes[at]) == 2 && bytes[at + 1] == 1 && bytes[at + 5] == 0) {
      bytes[at + 24 + 4] ^= 0x10;
      ++damaged;
    }
  ASSERT_GT(damaged, 0) << "no allocation extent descriptor found";
  const fs::path bad = work / "bad.iso";
  std::ofstream(bad, std::ios::binary) << bytes;
  const TVerifyReport badReport = VerifyImage(bad.string(), (work / "movie").string());
  EXPECT_FALSE(badReport.Passed());
  EXPECT_NE(AllProblems(badReport).find("Allocation Extent Descriptor"), std::string::npos)
      << AllProblems(badReport);
}

} // namespace
