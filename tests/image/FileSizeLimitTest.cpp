// SPDX-License-Identifier: GPL-3.0-or-later
// An output folder on FAT cannot hold an image of 4 GiB or more: such an
// image is refused before a byte is written, and nothing else is.

#include "image/FileSizeLimit.h"
#include "image/IsoBuilder.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t GiB = 1024 * 1024 * 1024;
constexpr std::uint64_t FuseMagic = 0x65735546;

TEST(FileSizeLimitTest, OnlyFatIsLimited)
{
  struct TCase {
    std::uint64_t Magic;
    std::string MountType;
    bool Limited;
  } const cases[] = {
      {MSDOS_SUPER_MAGIC, "vfat", true},
      {FuseMagic, "fuse.fusefat", true},
      {FuseMagic, "fuseblk", false}, // NTFS-3G and exFAT through FUSE
      {FuseMagic, "fuse.exfat", false},
      {FuseMagic, "fuse.sshfs", false},
      {FuseMagic, "", false}, // mount not found: no refusal on a guess
      {EXT4_SUPER_MAGIC, "ext4", false},
      {XFS_SUPER_MAGIC, "xfs", false},
      {BTRFS_SUPER_MAGIC, "btrfs", false},
      {EXFAT_SUPER_MAGIC, "exfat", false},
      {TMPFS_MAGIC, "tmpfs", false},
  };
  for (const auto &c : cases) {
    const auto limit = FileSizeLimitOf(c.Magic, c.MountType);
    EXPECT_EQ(limit.has_value(), c.Limited) << c.MountType;
    if (limit) {
      EXPECT_EQ(*limit, 4ull * GiB - 1) << c.MountType;
    }
  }
}

// A small FAT32 file system in a file, mounted by the kernel's driver or,
// where the kernel has none, through FUSE (fusefat).
class TFatMount {
public:
  explicit TFatMount(const fs::path &AWork) : FBacking(AWork / "fat.img"), FPath(AWork / "fat")
  {
    if (geteuid() != 0) {
      FReason = "mounting needs root";
      return;
    }
    const int fd = open(FBacking.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 64 * 1024 * 1024) != 0) {
      FReason = "cannot make " + FBacking.string();
      if (fd >= 0)
        close(fd);
      return;
    }
    close(fd);
    const std::vector<std::string> mkfs{"mkfs.vfat", "-F", "32", FBacking.string()};
    if (const TProcessResult made = RunProcess(mkfs); made.ExitCode != 0) {
      FReason = "cannot make a FAT32 file system: " + made.Describe(mkfs);
      return;
    }
    fs::create_directories(FPath);
    const std::vector<std::string> kernel{"mount", "-t", "vfat", "-o", "loop", FBacking.string(), FPath.string()};
    const TProcessResult byKernel = RunProcess(kernel);
    if (byKernel.ExitCode == 0) {
      FMounted = true;
      return;
    }
    const std::vector<std::string> fuse{"fusefat", "-o", "rw+", FBacking.string(), FPath.string()};
    const TProcessResult byFuse = RunProcess(fuse);
    FMounted = byFuse.ExitCode == 0;
    if (!FMounted)
      FReason = "neither the kernel nor fusefat mounts FAT32: " + byKernel.Describe(kernel) + "; " +
                byFuse.Describe(fuse);
  }
  ~TFatMount()
  {
    if (FMounted)
      for (int attempt = 0; attempt < 50 && RunProcess({"umount", FPath.string()}).ExitCode != 0; ++attempt)
        usleep(100000);
  }
  TFatMount(const TFatMount &) = delete;
  TFatMount &operator=(const TFatMount &) = delete;

  bool Mounted() const { return FMounted; }
  const std::string &Reason() const { return FReason; }
  const fs::path &Path() const { return FPath; }

private:
  fs::path FBacking;
  fs::path FPath;
  bool FMounted = false;
  std::string FReason;
};

class FatOutputTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!FFat.Mounted())
      GTEST_SKIP() << FFat.Reason();
  }

  TTempDir FWork{"ostrail-fat"};
  TFatMount FFat{FWork.Path()};
};

// The movie's stream is sparse: the image is over 4 GiB, yet nothing of it
// is read or written, because the refusal comes first. The FAT file system
// is far too small as well: the size limit is what must be named.
TEST_F(FatOutputTest, AnImageOf4GiBOrMoreIsRefusedBeforeWritingNamingLimitSizeAndAlternatives)
{
  FWork.WriteSparseFile("Movie/BDMV/STREAM/00000.m2ts", 4 * GiB, {{0, "start"}});
  FWork.WriteFile("Movie/BDMV/index.bdmv", PatternBytes(300, 1));
  const std::string image = (FFat.Path() / "Movie.iso").string();
  TIsoBuilder builder;
  std::string message = "no error";
  try {
    builder.Build((FWork / "Movie").string(), image, "BDAREA");
  } catch (const std::exception &AError) {
    message = AError.what();
  }

  for (const std::string &part : {"'" + image + "'", std::string("FAT"), std::string("4 GiB"),
                                 std::string("4294967295 bytes"), std::string("exFAT, NTFS or ext4")})
    EXPECT_NE(message.find(part), std::string::npos) << "missing " << part << " in: " << message;
  // The image's size: the stream and the file system around it.
  const auto needs = message.find("the image needs ");
  ASSERT_NE(needs, std::string::npos) << message;
  EXPECT_GT(std::stoll(message.substr(needs + 16)), 4 * GiB) << message;
  EXPECT_TRUE(fs::is_empty(FFat.Path())) << "something was written to the FAT file system";
}

TEST_F(FatOutputTest, ASmallerImageIsWrittenThere)
{
  FWork.WriteFile("Movie/BDMV/STREAM/00000.m2ts", PatternBytes(2 * 1024 * 1024 + 7, 2));
  FWork.WriteFile("Movie/BDMV/index.bdmv", PatternBytes(300, 3));
  const fs::path image = FFat.Path() / "Movie.iso";
  TIsoBuilder builder;
  builder.SetUDFRevision(TUDFRevision::udfRev250);
  ASSERT_NO_THROW(builder.Build((FWork / "Movie").string(), image.string(), "BDAREA"));
  EXPECT_TRUE(UdfReadMatchesSource(image, FWork / "Movie"));
  EXPECT_TRUE(HiddenNames(FFat.Path()).empty());
}

} // namespace
