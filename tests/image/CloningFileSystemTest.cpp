// SPDX-License-Identifier: GPL-3.0-or-later
// Images on a file system that shares blocks between files (XFS with
// reflink, loop-mounted by the test): the bodies are cloned rather than
// copied, the image costs almost no space, and the readers still see the
// source. Skipped, with the reason, where no such mount can be made.

#include "image/CloneSharing.h"
#include "image/ImageCopier.h"
#include "image/IsoBuilder.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/XfsLoopMount.h"
#include "udf/FileSystemImage.h"
#include "udf/Layout.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t StreamSize = 96 * MiB + 12345;

// A movie folder: one large stream written in 1 MiB pieces, two bodies just
// over the alignment size and small files that hold no whole 4 KiB block.
// Returns the bytes a cloning file system can share: the aligned whole blocks.
std::int64_t MakeMovie(const fs::path &ARoot)
{
  fs::create_directories(ARoot / "BDMV/STREAM");
  {
    std::ofstream out(ARoot / "BDMV/STREAM/00000.m2ts", std::ios::binary);
    for (std::int64_t done = 0; done < StreamSize; done += MiB) {
      const std::string piece = PatternBytes(static_cast<std::size_t>(std::min(MiB, StreamSize - done)),
                                             static_cast<std::uint64_t>(done) << 20);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  const std::int64_t clip = static_cast<std::int64_t>(udf::AlignedBodyMinimum) + 4097;
  std::ofstream(ARoot / "BDMV/STREAM/00001.m2ts", std::ios::binary) << PatternBytes(clip, std::uint64_t{1} << 50);
  std::ofstream(ARoot / "BDMV/index.bdmv", std::ios::binary) << PatternBytes(300, std::uint64_t{2} << 50);
  std::ofstream(ARoot / "BDMV/MovieObject.bdmv", std::ios::binary) << PatternBytes(4000, std::uint64_t{3} << 50);
  return StreamSize / 4096 * 4096 + clip / 4096 * 4096;
}

// Bytes of the file in extents that `filefrag -v` flags as shared. Extent
// lines read "ext: logical: physical: length: expected: flags", the length
// in blocks of the size the header line names.
std::int64_t SharedBytes(const fs::path &AFile, std::string &AListing)
{
  const TProcessResult result = RunProcess({"filefrag", "-v", AFile.string()});
  AListing = result.Describe({"filefrag", "-v", AFile.string()});
  std::int64_t blockSize = 0;
  std::int64_t blocks = 0;
  std::istringstream lines(result.Out);
  std::string line;
  while (std::getline(lines, line)) {
    if (const auto at = line.find("blocks of "); at != std::string::npos)
      blockSize = std::stoll(line.substr(at + 10));
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ':');)
      fields.push_back(field);
    if (fields.size() >= 6 && fields[5].find("shared") != std::string::npos)
      blocks += std::stoll(fields[3]);
  }
  return blocks * blockSize;
}

std::int64_t FreeBytes(const fs::path &AFolder)
{
  struct statvfs info;
  if (statvfs(AFolder.c_str(), &info) != 0)
    ThrowSystemError("cannot examine", AFolder);
  return static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
}

class CloningFileSystemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!FXfs.Mounted())
      GTEST_SKIP() << FXfs.Reason();
  }

  TTempDir FWork{"ostrail-clone"};
  TXfsLoopMount FXfs{FWork.Path(), 600 * MiB};
};

TEST_F(CloningFileSystemTest, ImageSharesTheBodiesWithItsSourcesAndReadersAgree)
{
  const fs::path movie = FXfs.Path() / "Movie";
  const std::int64_t shareable = MakeMovie(movie);
  const fs::path image = FXfs.Path() / "out" / "Movie.iso";
  ASSERT_TRUE(FolderClones(FXfs.Path().string())) << "XFS made with reflink=1 does not clone";

  const std::int64_t before = FXfs.UsedBytes();
  TIsoBuilder builder;
  builder.SetUDFRevision(TUDFRevision::udfRev250);
  builder.Build(movie.string(), image.string(), "BDAREA");
  const std::int64_t extra = FXfs.UsedBytes() - before;
  const auto size = static_cast<std::int64_t>(fs::file_size(image));

  std::string listing;
  EXPECT_GE(SharedBytes(image, listing), shareable) << listing;
  EXPECT_LT(extra, size / 20) << "the image took " << extra << " bytes of " << size;

  // What the free-space check will subtract.
  const auto stream = builder.FileSystem()->CreateResultImage()->ImageStream();
  EXPECT_EQ(EstimateSharedByCloning(*stream, image.parent_path().string()), shareable);
  EXPECT_EQ(EstimateSharedByCloning(*stream, FWork.Path().string()), 0) << "sources are on another file system";

  EXPECT_TRUE(UdfReadMatchesSource(image, movie));
  EXPECT_TRUE(SevenZipListMatchesSource(image, movie));
  EXPECT_TRUE(SevenZipExtractMatchesSource(image, movie, FWork / "extracted"));
  const TUdfInfo info = RunUdfInfo(image);
  EXPECT_EQ(info.Process.ExitCode, 0) << info.Process.Describe({"udfinfo", image.string()});
  EXPECT_EQ(info.Process.Err, "") << "udfinfo complained";
}

// The free-space check counts only what the image adds: here the file system
// has room for the image's own bytes but not for a copy of the movie.
TEST_F(CloningFileSystemTest, SpaceTheImageSharesNeedNotBeFree)
{
  const fs::path movie = FXfs.Path() / "Movie";
  MakeMovie(movie);
  const fs::path filler = FXfs.Path() / "filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(posix_fallocate(fd, 0, FreeBytes(FXfs.Path()) - 40 * MiB), 0);
  close(fd);
  ASSERT_LT(FreeBytes(FXfs.Path()), StreamSize) << "the image would fit anyway";

  const fs::path image = FXfs.Path() / "Movie.iso";
  TIsoBuilder builder;
  builder.SetUDFRevision(TUDFRevision::udfRev250);
  EXPECT_NO_THROW(builder.Build(movie.string(), image.string(), "BDAREA"));
  EXPECT_TRUE(UdfReadMatchesSource(image, movie));
}

// Sources on another file system: the kernel refuses to copy across (EXDEV
// on current kernels), the buffered copy takes over, and the image holds the
// same bytes as the plain stream.
TEST_F(CloningFileSystemTest, SourcesOnAnotherFileSystemGiveTheSameImage)
{
  const fs::path movie = FWork / "Movie";
  MakeMovie(movie);
  const fs::path image = FXfs.Path() / "Movie.iso";
  auto makeStream = [&] {
    auto object = CreateUdfFileSystemImage(TImageIdentity{1700000000, 7});
    object->SetUDFRevision(UdfRevision250);
    object->Root()->AddTree(movie.string(), false);
    return object->CreateResultImage()->ImageStream();
  };
  FWork.FreezeAccessTimes("Movie");
  const auto stream = makeStream();
  const auto plainStream = makeStream();
  const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  TImageCopier copier(*stream, fd, image.string());
  for (std::int64_t left = stream->Size(); left > 0; left -= TIsoBuilder::ChunkSize)
    copier.Copy(static_cast<std::uint64_t>(std::min(left, TIsoBuilder::ChunkSize)));
  close(fd);
  GTEST_LOG_(INFO) << copier.KernelBytes() << " bytes went through copy_file_range across file systems";

  const fs::path plain = FWork / "plain.iso";
  WriteImageFile(*plainStream, plain, false);
  EXPECT_EQ(RunProcess({"cmp", plain.string(), image.string()}).ExitCode, 0) << "the images differ";
  EXPECT_TRUE(UdfReadMatchesSource(image, movie));
  EXPECT_TRUE(SevenZipListMatchesSource(image, movie));
}

// A 3D clip's interleaved file stored once: the streams' pieces are cloned
// too, all but a partial 4 KiB block at either end of a piece (every other
// piece starts inside a block of its stream), and the copier writes the same
// bytes as the plain stream, which every reader reads back.
TEST_F(CloningFileSystemTest, InterleavedPiecesAreClonedAndReadBack)
{
  const fs::path clip = FXfs.Path() / "Clip";
  udf::TInterleaving interleaving{"SSIF/00001.ssif", {"00001.m2ts", "00002.m2ts"}, {}};
  std::array<std::uint64_t, 2> sizes{0, 0};
  std::int64_t shareable = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint8_t streamIndex = i % 2 == 0 ? 1 : 0;
    const std::uint64_t length = (171 + i * 37) * 6144;
    interleaving.Pieces.push_back({streamIndex, sizes[streamIndex], length});
    const std::uint64_t start = sizes[streamIndex];
    shareable += static_cast<std::int64_t>(((start + length) / 4096 - (start + 4095) / 4096) * 4096);
    sizes[streamIndex] += length;
  }
  const std::array<std::string, 2> streams{PatternBytes(sizes[0], 21), PatternBytes(sizes[1], 22)};
  std::string joined;
  for (const udf::TInterleavedPiece &piece : interleaving.Pieces)
    joined += streams[piece.Stream].substr(piece.Offset, piece.Length);
  fs::create_directories(clip / "SSIF");
  std::ofstream(clip / "00001.m2ts", std::ios::binary) << streams[0];
  std::ofstream(clip / "00002.m2ts", std::ios::binary) << streams[1];
  std::ofstream(clip / "SSIF/00001.ssif", std::ios::binary) << joined;
  FWork.FreezeAccessTimes(fs::relative(clip, FWork.Path()).string());

  auto makeStream = [&] {
    auto object = CreateUdfFileSystemImage(TImageIdentity{1700000000, 7});
    object->SetUDFRevision(UdfRevision250);
    object->Root()->AddTree(clip.string(), false);
    object->ShareInterleaved(interleaving);
    return object->CreateResultImage()->ImageStream();
  };
  const auto stream = makeStream();
  const fs::path image = FXfs.Path() / "Clip.iso";
  EXPECT_EQ(EstimateSharedByCloning(*stream, image.parent_path().string()), shareable);

  const std::int64_t before = FXfs.UsedBytes();
  const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  TImageCopier copier(*stream, fd, image.string());
  copier.Copy(static_cast<std::uint64_t>(stream->Size()));
  close(fd);
  const std::int64_t extra = FXfs.UsedBytes() - before;
  std::string listing;
  EXPECT_GE(SharedBytes(image, listing), shareable) << listing;
  EXPECT_LT(extra, stream->Size() / 20) << "the image took " << extra << " bytes of " << stream->Size();

  const fs::path plain = FWork / "plain.iso";
  WriteImageFile(*makeStream(), plain, false);
  EXPECT_EQ(RunProcess({"cmp", plain.string(), image.string()}).ExitCode, 0) << "the images differ";
  EXPECT_TRUE(UdfReadMatchesSource(image, clip));
  EXPECT_TRUE(SevenZipExtractMatchesSource(image, clip, FWork / "extracted"));
}

} // namespace
