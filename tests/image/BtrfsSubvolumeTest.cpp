// SPDX-License-Identifier: GPL-3.0-or-later
// btrfs subvolumes each report a device of their own, yet files clone from
// one into another: an image whose sources lie in another subvolume shares
// their blocks, and the free-space check must count it so. Made on a btrfs
// loop mount; skipped, with the reason, where none can be made.

#include "image/CloneSharing.h"
#include "image/IsoBuilder.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "udf/Layout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t StreamSize = 200 * MiB + 4097;

std::int64_t FreeBytes(const fs::path &AFolder)
{
  struct statvfs info;
  if (statvfs(AFolder.c_str(), &info) != 0)
    ThrowSystemError("cannot examine", AFolder);
  return static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
}

// Returns the bytes a cloning file system can share: the whole 4 KiB blocks
// of the stream, which the image places on a 4 KiB boundary.
std::int64_t MakeMovie(const fs::path &ARoot)
{
  fs::create_directories(ARoot / "BDMV/STREAM");
  {
    std::ofstream out(ARoot / "BDMV/STREAM/00000.m2ts", std::ios::binary);
    for (std::int64_t done = 0; done < StreamSize; done += MiB) {
      const std::string piece = PatternBytes(static_cast<std::size_t>(std::min(MiB, StreamSize - done)),
                                             static_cast<std::uint64_t>(done));
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  std::ofstream(ARoot / "BDMV/index.bdmv", std::ios::binary) << PatternBytes(300, 5);
  return StreamSize / 4096 * 4096;
}

// A btrfs file system in a sparse file with two subvolumes, "source" and
// "output", loop-mounted once; the output subvolume is mounted a second time
// on its own as well, as distributions mount theirs.
class TBtrfsSubvolumes {
public:
  explicit TBtrfsSubvolumes(const fs::path &AWork)
      : FBacking(AWork / "btrfs.img"), FTop(AWork / "btrfs"), FOutputMount(AWork / "output")
  {
    if (geteuid() != 0) {
      FReason = "making a loop mount needs root";
      return;
    }
    const int fd = open(FBacking.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 1024 * MiB) != 0) {
      FReason = "cannot make " + FBacking.string();
      if (fd >= 0)
        close(fd);
      return;
    }
    close(fd);
    fs::create_directories(FTop);
    fs::create_directories(FOutputMount);
    const std::vector<std::vector<std::string>> steps{
        {"mkfs.btrfs", "-q", "-f", FBacking.string()},
        {"mount", "-o", "loop", FBacking.string(), FTop.string()},
        {"btrfs", "-q", "subvolume", "create", (FTop / "source").string()},
        {"btrfs", "-q", "subvolume", "create", (FTop / "output").string()},
        {"mount", "-o", "loop,subvol=output", FBacking.string(), FOutputMount.string()},
    };
    for (const auto &step : steps) {
      const TProcessResult result = RunProcess(step);
      if (result.ExitCode != 0) {
        FReason = "cannot make btrfs subvolumes (btrfs-progs): " + result.Describe(step);
        return;
      }
      if (step[0] == "mount")
        (FTopMounted ? FOutputMounted : FTopMounted) = true;
    }
    FReady = true;
  }
  ~TBtrfsSubvolumes()
  {
    if (FOutputMounted)
      Unmount(FOutputMount);
    if (FTopMounted)
      Unmount(FTop);
    std::error_code ignored;
    fs::remove(FBacking, ignored);
  }
  TBtrfsSubvolumes(const TBtrfsSubvolumes &) = delete;
  TBtrfsSubvolumes &operator=(const TBtrfsSubvolumes &) = delete;

  bool Ready() const { return FReady; }
  const std::string &Reason() const { return FReason; }
  fs::path Source() const { return FTop / "source"; }
  fs::path Output() const { return FTop / "output"; }
  const fs::path &OutputMount() const { return FOutputMount; }

private:
  static void Unmount(const fs::path &AMount)
  {
    for (int attempt = 0; attempt < 50 && RunProcess({"umount", AMount.string()}).ExitCode != 0; ++attempt)
      usleep(100000);
  }

  fs::path FBacking;
  fs::path FTop;
  fs::path FOutputMount;
  bool FTopMounted = false;
  bool FOutputMounted = false;
  bool FReady = false;
  std::string FReason;
};

class BtrfsSubvolumeTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!FBtrfs.Ready())
      GTEST_SKIP() << FBtrfs.Reason();
  }

  TTempDir FWork{"ostrail-btrfs"};
  TBtrfsSubvolumes FBtrfs{FWork.Path()};
};

TEST_F(BtrfsSubvolumeTest, SharingAcrossSubvolumesIsCountedAndAnImageThatFitsIsWritten)
{
  const fs::path movie = FBtrfs.Source() / "Movie";
  const std::int64_t shareable = MakeMovie(movie);
  struct stat source {};
  struct stat output {};
  ASSERT_EQ(stat(movie.c_str(), &source), 0);
  ASSERT_EQ(stat(FBtrfs.Output().c_str(), &output), 0);
  ASSERT_NE(source.st_dev, output.st_dev) << "the subvolumes report one device: nothing to show here";

  // What the free-space check subtracts, for the subvolume seen through the
  // same mount, through a mount of its own, and for another file system.
  {
    auto object = CreateUdfFileSystemImage();
    object->SetUDFRevision(UdfRevision250);
    object->Root()->AddTree(movie.string(), false);
    const auto stream = object->CreateResultImage()->ImageStream();
    EXPECT_EQ(EstimateSharedByCloning(*stream, FBtrfs.Output().string()), shareable);
    EXPECT_EQ(EstimateSharedByCloning(*stream, FBtrfs.OutputMount().string()), shareable);
    EXPECT_EQ(EstimateSharedByCloning(*stream, FWork.Path().string()), 0) << "another file system";
  }

  // Room for the image's own bytes, not for a second copy of the movie.
  // btrfs's free figure is an estimate: fill until it says no more, then
  // give 60 MiB back.
  const fs::path filler = FBtrfs.Output() / "filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  constexpr off_t Piece = 4 * MiB;
  off_t filled = 0;
  while (posix_fallocate(fd, filled, Piece) == 0)
    filled += Piece;
  ASSERT_GT(filled, 60 * MiB);
  ASSERT_EQ(ftruncate(fd, filled - 60 * MiB), 0);
  close(fd);
  sync();
  ASSERT_LT(FreeBytes(FBtrfs.Output()), StreamSize) << "the image would fit anyway";
  ASSERT_GT(FreeBytes(FBtrfs.Output()), 8 * MiB) << "no room for the image's own bytes";

  const fs::path image = FBtrfs.OutputMount() / "Movie.iso";
  TIsoBuilder builder;
  builder.SetUDFRevision(TUDFRevision::udfRev250);
  EXPECT_NO_THROW(builder.Build(movie.string(), image.string(), "BDAREA"));
  EXPECT_TRUE(UdfReadMatchesSource(image, movie));
}

} // namespace
