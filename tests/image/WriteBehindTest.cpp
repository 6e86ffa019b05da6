// SPDX-License-Identifier: GPL-3.0-or-later
// While an image is written, only about two chunks of it wait in the page
// cache to be written, and what is on the disk leaves the cache, as do
// source bytes read through the buffer: the final flush is short and a long
// run does not push out everything else the user had cached. Observed per
// file with cachestat(2), so other work on the machine does not disturb it.

#include "image/IsoBuilder.h"
#include "image/TemporaryImageFile.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/XfsLoopMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <optional>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t Chunk = TIsoBuilder::ChunkSize;
constexpr std::int64_t StreamSize = 4 * Chunk + 5 * MiB + 123;

// cachestat(2), newer than the system headers of Debian 12.
constexpr long CachestatCall = 451;
struct TCachestatRange {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0; // 0: to the end of the file
};
struct TCachestat {
  std::uint64_t Cached = 0;
  std::uint64_t Dirty = 0;
  std::uint64_t Writeback = 0;
  std::uint64_t Evicted = 0;
  std::uint64_t RecentlyEvicted = 0;
};

// Bytes of AFd in the page cache, and of those the ones not yet on the
// disk; nullopt where the kernel cannot tell (before Linux 6.5).
std::optional<TCachestat> CacheState(int AFd)
{
  TCachestatRange range;
  TCachestat state;
  if (syscall(CachestatCall, AFd, &range, &state, 0) != 0)
    return std::nullopt;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  state.Cached *= page;
  state.Dirty *= page;
  state.Writeback *= page;
  return state;
}

std::optional<TCachestat> CacheState(const fs::path &AFile)
{
  const int fd = open(AFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  const auto state = CacheState(fd);
  close(fd);
  return state;
}

// A movie whose stream is on the disk and out of the page cache, as one
// copied in a while ago.
void MakeMovie(const fs::path &ARoot)
{
  fs::create_directories(ARoot / "BDMV/STREAM");
  const fs::path stream = ARoot / "BDMV/STREAM/00000.m2ts";
  const int fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    ThrowSystemError("cannot create", stream);
  for (std::int64_t done = 0; done < StreamSize; done += MiB) {
    const std::string piece = PatternBytes(static_cast<std::size_t>(std::min(MiB, StreamSize - done)),
                                           static_cast<std::uint64_t>(done));
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
      ThrowSystemError("cannot write", stream);
  }
  if (fsync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
    ThrowSystemError("cannot flush", stream);
  close(fd);
  std::ofstream(ARoot / "BDMV/index.bdmv", std::ios::binary) << PatternBytes(300, 9);
}

struct TObserved {
  std::uint64_t MostUnwritten = 0; // dirty or being written, after any chunk
  std::uint64_t MostCached = 0;
  int Samples = 0;
};

// Builds the image and samples its cache state after every chunk.
TObserved BuildObserving(const fs::path &AMovie, const fs::path &AImage)
{
  TObserved seen;
  int fd = -1;
  TIsoBuilder builder;
  builder.SetOnProgress([&](IIsoBuilder *, std::int64_t, std::int64_t, bool &) {
    if (fd < 0) {
      auto names = HiddenNames(AImage.parent_path());
      std::erase_if(names, [](const std::string &AName) { return !IsTemporaryImageName(AName); });
      if (names.size() == 1)
        fd = open((AImage.parent_path() / names[0]).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (const auto state = fd >= 0 ? CacheState(fd) : std::nullopt) {
      seen.MostUnwritten = std::max(seen.MostUnwritten, state->Dirty + state->Writeback);
      seen.MostCached = std::max(seen.MostCached, state->Cached);
      ++seen.Samples;
    }
  });
  builder.Build(AMovie.string(), AImage.string(), "BDAREA");
  if (fd >= 0)
    close(fd);
  return seen;
}

// A file system whose files live in the page cache itself (tmpfs, as /tmp
// is on many systems and containers): nothing written there ever leaves it.
bool InMemory(const fs::path &APath)
{
  struct statfs info {};
  return statfs(APath.c_str(), &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

// The usual scratch folder, or /var/tmp (on a disk, as it outlives reboots)
// where that one is in memory.
fs::path DiskTempBase()
{
  return InMemory(DefaultTempBase()) ? fs::path("/var/tmp") : DefaultTempBase();
}

class WriteBehindTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (InMemory(FWork.Path()))
      GTEST_SKIP() << "the scratch folders " << DefaultTempBase() << " and /var/tmp are in memory (tmpfs): the page "
                   << "cache is where their files live";
    const int fd = open(FWork.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool known = CacheState(fd).has_value();
    close(fd);
    if (!known)
      GTEST_SKIP() << "no cachestat(2) here (Linux 6.5 and later; qemu-user 7.2 does not pass it on): the page cache "
                      "of one file cannot be seen";
  }

  void ExpectBounded(const TObserved &ASeen, const fs::path &AImage, const fs::path &AMovie)
  {
    ASSERT_GE(ASeen.Samples, 4) << "the image file was not observed during the build";
    GTEST_LOG_(INFO) << "after a chunk, at most " << ASeen.MostUnwritten << " bytes of the image were unwritten and "
                     << ASeen.MostCached << " cached";
    EXPECT_LE(ASeen.MostUnwritten, static_cast<std::uint64_t>(2 * Chunk))
        << "bytes of the image not yet on the disk after a chunk";
    EXPECT_LE(ASeen.MostCached, static_cast<std::uint64_t>(2 * Chunk)) << "bytes of the image in the page cache";
    EXPECT_TRUE(UdfReadMatchesSource(AImage, AMovie));
  }

  TTempDir FWork{DiskTempBase(), "ostrail-write-behind"};
};

// Sources and image on one file system: the kernel copies the bodies.
TEST_F(WriteBehindTest, OnOneFileSystemAtMostTwoChunksOfTheImageAreUnwritten)
{
  const fs::path movie = FWork / "Movie";
  MakeMovie(movie);
  const fs::path image = FWork / "out/Movie.iso";
  fs::create_directories(image.parent_path());
  ExpectBounded(BuildObserving(movie, image), image, movie);
}

// Sources on another file system: the bodies go through the buffer, and
// the source bytes read leave the cache as well.
TEST_F(WriteBehindTest, SourcesReadThroughTheBufferLeaveTheCache)
{
  TXfsLoopMount xfs(FWork.Path(), 600 * MiB);
  if (!xfs.Mounted())
    GTEST_SKIP() << xfs.Reason();
  const fs::path movie = xfs.Path() / "Movie";
  MakeMovie(movie);
  const fs::path image = FWork / "out/Movie.iso";
  fs::create_directories(image.parent_path());
  const TObserved seen = BuildObserving(movie, image);
  // Before the readers read the source again.
  const auto source = CacheState(movie / "BDMV/STREAM/00000.m2ts");
  ASSERT_TRUE(source.has_value());
  EXPECT_LE(source->Cached, static_cast<std::uint64_t>(2 * Chunk)) << "bytes of the source left in the page cache";
  ExpectBounded(seen, image, movie);
}

} // namespace
