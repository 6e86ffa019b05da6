// SPDX-License-Identifier: GPL-3.0-or-later
// Random access to an image: the bytes at any offset equal those the
// sequential stream writes, whatever region (descriptors, directories,
// file bodies, padding) the read starts in and however many it crosses.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "udf/FileSystemImage.h"
#include "udf/ImageRandomAccess.h"
#include "udf/UdfError.h"

namespace fs = std::filesystem;

namespace {

constexpr TImageIdentity FixedIdentity{1700000000, 0x0123456789ABCDEFull};

std::shared_ptr<IFileSystemImage> TreeImage(const fs::path &ASource, int ARevision)
{
  auto image = CreateUdfFileSystemImage(FixedIdentity);
  image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  image->SetFileSystemsToCreate(FsiFileSystemUDF);
  image->SetVolumeName("RANDOM");
  image->SetUDFRevision(ARevision);
  image->Root()->AddTree(ASource.string(), false);
  return image;
}

IImageRandomAccess &RandomAccess(IImageStream &AStream)
{
  auto *access = dynamic_cast<IImageRandomAccess *>(&AStream);
  if (access == nullptr)
    throw std::runtime_error("the writer's stream offers no random access");
  return *access;
}

// Bodies of every size class the layout treats apart (empty, a part of a
// block, whole blocks, aligned for cloning, several extents' worth of
// folders), so that reads start and end in every kind of region.
void WriteMixedTree(const TTempDir &ADir)
{
  ADir.WriteFile("src/empty.txt", "");
  ADir.WriteFile("src/one.txt", "1");
  ADir.WriteFile("src/BDMV/index.bdmv", PatternBytes(2048, 1));
  ADir.WriteFile("src/BDMV/MovieObject.bdmv", PatternBytes(2049, 2));
  ADir.WriteFile("src/BDMV/STREAM/00000.m2ts", PatternBytes(3 * 1024 * 1024 + 77, 3));
  ADir.WriteFile("src/BDMV/STREAM/00001.m2ts", PatternBytes(64 * 1024, 4));
  ADir.WriteFile("src/BDMV/STREAM/00002.m2ts", PatternBytes(64 * 1024 - 1, 5));
  for (int i = 0; i < 150; ++i)
    ADir.WriteFile("src/BDMV/CLIPINF/" + std::to_string(10000 + i) + ".clpi", PatternBytes(100 + i * 37, 10 + i));
  ADir.FreezeAccessTimes("src");
}

class TRandomAccess : public ::testing::TestWithParam<int> {
protected:
  TTempDir FWork{"ostrail-udf-random"};
};

TEST_P(TRandomAccess, TenThousandReadsEqualTheWrittenImage)
{
  WriteMixedTree(FWork);
  auto image = TreeImage(FWork / "src", GetParam());
  const fs::path written = FWork / "image.udf";
  WriteImageFile(*image->CreateResultImage()->ImageStream(), written, false);
  const std::string expected = ReadWholeFile(written);
  ASSERT_FALSE(expected.empty());

  const auto stream = image->CreateResultImage()->ImageStream();
  ASSERT_EQ(static_cast<std::size_t>(stream->Size()), expected.size());
  IImageRandomAccess &access = RandomAccess(*stream);
  std::mt19937_64 random(GetParam());
  const std::uint64_t sectors = expected.size() / 2048;
  std::vector<char> buffer;
  for (int i = 0; i < 10000; ++i) {
    // Most reads start a few bytes either side of a sector boundary, where
    // every region starts; lengths go from nothing to past several regions.
    std::uint64_t offset = std::uniform_int_distribution<std::uint64_t>(0, sectors)(random) * 2048;
    const int near = std::uniform_int_distribution<int>(-3, 3)(random);
    offset = i % 4 == 0 ? std::uniform_int_distribution<std::uint64_t>(0, expected.size() - 1)(random)
                        : std::clamp<std::int64_t>(static_cast<std::int64_t>(offset) + near, 0,
                                                   static_cast<std::int64_t>(expected.size()));
    const std::size_t length = i % 10 == 0 ? std::uniform_int_distribution<std::size_t>(0, 600000)(random)
                                           : std::uniform_int_distribution<std::size_t>(0, 9000)(random);
    buffer.assign(length, '\x5A');
    const std::size_t got = access.ReadAt(offset, buffer.data(), length);
    const std::size_t available = offset < expected.size() ? expected.size() - offset : 0;
    ASSERT_EQ(got, std::min(length, available)) << "read of " << length << " bytes at " << offset;
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                           expected.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset, expected.size()))))
        << "read of " << length << " bytes at " << offset << " differs from the written image";
  }
  // The last byte, and a read that starts at the end.
  char last = 0;
  EXPECT_EQ(access.ReadAt(expected.size() - 1, &last, 1), 1u);
  EXPECT_EQ(last, expected.back());
  EXPECT_EQ(access.ReadAt(expected.size(), buffer.data(), 1), 0u);
}

// A source written to after the plan: its bytes are refused, never served.
TEST_P(TRandomAccess, AChangedSourceFailsTheReadNamingTheFile)
{
  WriteMixedTree(FWork);
  const fs::path changed = FWork / "src/BDMV/STREAM/00000.m2ts";
  auto image = TreeImage(FWork / "src", GetParam());
  const fs::path written = FWork / "image.udf";
  WriteImageFile(*image->CreateResultImage()->ImageStream(), written, false);
  const std::string expected = ReadWholeFile(written);
  const auto stream = image->CreateResultImage()->ImageStream();
  IImageRandomAccess &access = RandomAccess(*stream);

  // Where the big file's first bytes lie in the image.
  const std::string head = PatternBytes(3 * 1024 * 1024 + 77, 3).substr(0, 4096);
  const std::size_t bodyOffset = expected.find(head);
  ASSERT_NE(bodyOffset, std::string::npos);
  std::vector<char> buffer(8192);
  ASSERT_EQ(access.ReadAt(bodyOffset, buffer.data(), buffer.size()), buffer.size());

  // Rewritten with its old size.
  {
    const std::string replacement = PatternBytes(3 * 1024 * 1024 + 77, 99);
    FWork.WriteFile("src/BDMV/STREAM/00000.m2ts", replacement);
  }
  try {
    access.ReadAt(bodyOffset + 100, buffer.data(), buffer.size());
    FAIL() << "a read of a file written to after the plan succeeded";
  } catch (const EUdfError &AError) {
    EXPECT_NE(std::string(AError.what()).find(changed.string()), std::string::npos) << AError.what();
  }
  // Metadata and other files still read as planned.
  ASSERT_EQ(access.ReadAt(0, buffer.data(), buffer.size()), buffer.size());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
}

INSTANTIATE_TEST_SUITE_P(Revisions, TRandomAccess, ::testing::Values(0x102, 0x250),
                         [](const ::testing::TestParamInfo<int> &AInfo) {
                           return AInfo.param == 0x250 ? std::string("Udf250") : std::string("Udf102");
                         });

} // namespace
