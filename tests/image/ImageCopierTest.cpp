// SPDX-License-Identifier: GPL-3.0-or-later
// The copier against the real image stream: whether bodies go through the
// kernel, through the buffer after the kernel refused, or through plain
// reads, the image file must hold the same bytes, and a source that changes
// while it is copied must fail the build with its name.

#include "image/ImageCopier.h"
#include "image/IsoBuilder.h"
#include "support/TempDir.h"
#include "udf/FileSystemImage.h"
#include "udf/Layout.h"
#include "udf/UdfError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr TImageIdentity FixedIdentity{1700000000, 42};
constexpr std::uint64_t Large = udf::AlignedBodyMinimum;

std::shared_ptr<IImageStream> MakeStream(const fs::path &ASource)
{
  auto image = CreateUdfFileSystemImage(FixedIdentity);
  image->SetUDFRevision(UdfRevision250);
  image->SetVolumeName("BDAREA");
  image->Root()->AddTree(ASource.string(), false);
  return image->CreateResultImage()->ImageStream();
}

std::string ReadAll(IImageStream &AStream)
{
  std::string bytes(static_cast<std::size_t>(AStream.Size()), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t got = AStream.Read(bytes.data() + done, bytes.size() - done);
    if (got == 0)
      throw std::runtime_error("stream ended early");
    done += got;
  }
  return bytes;
}

class TImageFd {
public:
  explicit TImageFd(const fs::path &APath) : FFd(open(APath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
  {
    if (FFd < 0)
      ThrowSystemError("cannot create", APath);
  }
  ~TImageFd() { close(FFd); }
  int Fd() const { return FFd; }

private:
  int FFd;
};

// A copy_file_range that lets AAllowed bytes through, then fails with AErrno.
struct TRefusingCopy {
  std::uint64_t Allowed = 0;
  int Errno = EXDEV;
  int Calls = 0;

  ssize_t operator()(int AFdIn, off_t *AOffIn, int AFdOut, off_t *AOffOut, std::size_t ALength, unsigned AFlags)
  {
    ++Calls;
    if (Allowed == 0) {
      errno = Errno;
      return -1;
    }
    const ssize_t copied =
        copy_file_range(AFdIn, AOffIn, AFdOut, AOffOut, std::min<std::uint64_t>(ALength, Allowed), AFlags);
    if (copied > 0)
      Allowed -= static_cast<std::uint64_t>(copied);
    return copied;
  }
};

class ImageCopierTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Empty, tiny, sector-sized, packed and aligned bodies, whole-block and
    // not, in sub-folders, so every kind of region occurs.
    const std::uint64_t sizes[] = {0, 1, 2047, 4096, 5000, Large - 1, Large, Large + 1, 3 * 1048576 + 5, 327680};
    std::uint64_t seed = 0;
    for (std::uint64_t size : sizes) {
      ++seed;
      FDir.WriteFile("src/d" + std::to_string(seed % 3) + "/file-" + std::to_string(size), PatternBytes(size, seed));
    }
  }

  fs::path Source() const { return FDir / "src"; }
  fs::path Image() const { return FDir / "image.udf"; }

  // AStreams streams of the source and the plain bytes of one more.
  std::vector<std::shared_ptr<IImageStream>> Streams(std::size_t AStreams)
  {
    FDir.FreezeAccessTimes("src");
    std::vector<std::shared_ptr<IImageStream>> streams;
    for (std::size_t i = 0; i <= AStreams; ++i)
      streams.push_back(MakeStream(Source()));
    FPlain = ReadAll(*streams.back());
    streams.pop_back();
    return streams;
  }

  // Copies the whole stream in pieces of AChunk bytes; returns the kernel's share.
  std::uint64_t CopyImage(IImageStream &AStream, std::uint64_t AChunk, TImageCopier::TCopyFileRange ACopy = {})
  {
    TImageFd file(Image());
    TImageCopier copier(AStream, file.Fd(), Image().string(), std::move(ACopy));
    const auto total = static_cast<std::uint64_t>(AStream.Size());
    for (std::uint64_t done = 0; done < total; done += std::min(AChunk, total - done))
      copier.Copy(std::min(AChunk, total - done));
    EXPECT_EQ(copier.Position(), total);
    return copier.KernelBytes();
  }

  TTempDir FDir{"ostrail-copier"};
  std::string FPlain;
};

TEST_F(ImageCopierTest, KernelPathGivesTheBytesOfThePlainStream)
{
  const std::uint64_t chunks[] = {std::uint64_t{64} << 20, 777777, 4096};
  const auto streams = Streams(std::size(chunks));
  for (std::size_t i = 0; i < std::size(chunks); ++i) {
    const std::uint64_t kernel = CopyImage(*streams[i], chunks[i]);
    EXPECT_TRUE(ReadWholeFile(Image()) == FPlain) << "pieces of " << chunks[i] << " bytes";
    EXPECT_GT(kernel, 3u * 1048576) << "the bodies did not go through copy_file_range";
  }
}

TEST_F(ImageCopierTest, RefusedOrFailingKernelCopyFallsBackToTheSameBytes)
{
  struct TCase {
    int Errno;
    std::uint64_t Allowed; // bytes the kernel copies before it refuses
  };
  const TCase cases[] = {{EXDEV, 0}, {EINVAL, 0}, {EOPNOTSUPP, 0}, {ENOSYS, 0}, {EXDEV, 8192 + 100}, {EIO, 1048576}};
  const auto streams = Streams(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase &c = cases[i];
    auto refusing = std::make_shared<TRefusingCopy>(TRefusingCopy{c.Allowed, c.Errno});
    const std::uint64_t kernel = CopyImage(*streams[i], std::uint64_t{64} << 20, [refusing](auto... AArguments) {
      return (*refusing)(AArguments...);
    });
    EXPECT_TRUE(ReadWholeFile(Image()) == FPlain) << std::strerror(c.Errno) << " after " << c.Allowed << " bytes";
    EXPECT_EQ(kernel, c.Allowed);
    if (c.Errno == ENOSYS) {
      EXPECT_EQ(refusing->Calls, 1) << "a kernel without copy_file_range is asked once only";
    }
  }
}

TEST_F(ImageCopierTest, ImageWriteFailureAfterARefusedKernelCopyNamesTheImage)
{
  // A file size limit makes every write past it fail (EFBIG), the kernel's
  // copy included; the buffered copy that takes over must then report it.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{2 * 1048576, RLIM_INFINITY};
  rlimit previous;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  try {
    CopyImage(*MakeStream(Source()), std::uint64_t{64} << 20);
    ADD_FAILURE() << "an image larger than the file size limit was written";
  } catch (const EIsoFileError &e) {
    EXPECT_NE(std::string(e.what()).find(Image().string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::strerror(EFBIG)), std::string::npos) << e.what();
  }
  setrlimit(RLIMIT_FSIZE, &previous);
}

// A source file changed while its bytes are copied: the change is made right
// before its last byte, which every path must notice once it has copied that byte.
enum class TPath { Kernel, Buffered, Read };
enum class TChange { Grows, Touched, TouchedBeforeCopy, OverwrittenMtimeKept };

struct TChangeCase {
  const char *Name;
  TPath Path;
  TChange Change;
};

std::ostream &operator<<(std::ostream &AStream, const TChangeCase &ACase) { return AStream << ACase.Name; }

class SourceChangeTest : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(SourceChangeTest, FailsNamingTheFile)
{
  TTempDir dir("ostrail-changed");
  dir.WriteFile("src/a-first.bin", PatternBytes(100000, 1));
  // Whole blocks and aligned: on the kernel path its last byte goes through
  // the kernel. A distant seed: neighbouring seeds give shifted copies.
  const std::string content = PatternBytes(327680, std::uint64_t{1} << 40);
  const fs::path victim = dir.WriteFile("src/sub/victim.bin", content);
  dir.WriteFile("src/z-last.bin", PatternBytes(5000, 3));
  const std::string plain = ReadAll(*MakeStream(dir / "src"));
  const std::size_t body = plain.find(content.substr(0, 256));
  ASSERT_NE(body, std::string::npos);
  ASSERT_EQ(plain.compare(body, content.size(), content), 0);
  const std::uint64_t beforeLast = body + content.size() - 1;

  auto change = [&] {
    if (GetParam().Change == TChange::Grows) {
      std::ofstream(victim, std::ios::binary | std::ios::app) << "more";
    } else if (GetParam().Change == TChange::OverwrittenMtimeKept) {
      // Same size, new bytes, and the modification time put back.
      struct stat before;
      ASSERT_EQ(stat(victim.c_str(), &before), 0);
      const int fd = open(victim.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "overwritten", 11, 0), 11);
      close(fd);
      const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);
    } else {
      const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
      ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);
    }
  };
  const bool early = GetParam().Change == TChange::TouchedBeforeCopy;
  const auto stream = MakeStream(dir / "src");
  if (early)
    change();
  try {
    if (GetParam().Path == TPath::Read) {
      std::string bytes(beforeLast, '\0');
      ASSERT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
      if (!early)
        change();
      std::string rest(plain.size() - beforeLast, '\0');
      stream->Read(rest.data(), rest.size());
    } else {
      TImageFd file(dir / "image.udf");
      TImageCopier::TCopyFileRange refuse = [](int, off_t *, int, off_t *, std::size_t, unsigned) -> ssize_t {
        errno = EXDEV;
        return -1;
      };
      TImageCopier copier(*stream, file.Fd(), (dir / "image.udf").string(),
                          GetParam().Path == TPath::Buffered ? refuse : TImageCopier::TCopyFileRange{});
      copier.Copy(beforeLast);
      if (!early)
        change();
      copier.Copy(plain.size() - beforeLast);
    }
    FAIL() << "the image was completed although victim.bin changed";
  } catch (const EUdfError &e) {
    EXPECT_NE(std::string(e.what()).find(victim.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("changed"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SourceChangeTest,
    ::testing::Values(TChangeCase{"KernelGrows", TPath::Kernel, TChange::Grows},
                      TChangeCase{"KernelTouched", TPath::Kernel, TChange::Touched},
                      TChangeCase{"BufferedGrows", TPath::Buffered, TChange::Grows},
                      TChangeCase{"BufferedTouched", TPath::Buffered, TChange::Touched},
                      TChangeCase{"ReadGrows", TPath::Read, TChange::Grows},
                      TChangeCase{"ReadTouched", TPath::Read, TChange::Touched},
                      TChangeCase{"KernelTouchedBeforeCopy", TPath::Kernel, TChange::TouchedBeforeCopy},
                      TChangeCase{"ReadTouchedBeforeCopy", TPath::Read, TChange::TouchedBeforeCopy},
                      TChangeCase{"KernelOverwrittenMtimeKept", TPath::Kernel, TChange::OverwrittenMtimeKept},
                      TChangeCase{"BufferedOverwrittenMtimeKept", TPath::Buffered, TChange::OverwrittenMtimeKept},
                      TChangeCase{"ReadOverwrittenMtimeKept", TPath::Read, TChange::OverwrittenMtimeKept}),
    [](const ::testing::TestParamInfo<TChangeCase> &AInfo) { return std::string(AInfo.param.Name); });

// An empty file has no body to copy, so nothing opens it while the image is
// written; one that gets bytes meanwhile (a movie still being copied in) must
// fail the image all the same, on every path and wherever it lies.
TEST(EmptySourceFileTest, AnEmptyFileThatGetsBytesDuringTheCopyFailsIt)
{
  for (const TPath path : {TPath::Kernel, TPath::Buffered, TPath::Read}) {
    for (const char *name : {"a-first-empty", "sub/m-middle-empty", "z-last-empty"}) {
      TTempDir dir("ostrail-empty-grows");
      dir.WriteFile("src/a-data.bin", PatternBytes(200000, 1));
      dir.WriteFile("src/sub/data.bin", PatternBytes(70000, 2));
      const fs::path empty = dir.WriteFile(std::string("src/") + name, "");
      const auto stream = MakeStream(dir / "src");
      const auto size = static_cast<std::uint64_t>(stream->Size());
      const std::string label = std::string(name) + " on path " + std::to_string(static_cast<int>(path));
      try {
        if (path == TPath::Read) {
          std::string bytes(size / 2, '\0');
          ASSERT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
          std::ofstream(empty, std::ios::binary) << "copied in late";
          std::string rest(size - bytes.size(), '\0');
          while (stream->Read(rest.data(), rest.size()) > 0) {
          }
        } else {
          TImageFd file(dir / "image.udf");
          TImageCopier::TCopyFileRange refuse = [](int, off_t *, int, off_t *, std::size_t, unsigned) -> ssize_t {
            errno = EXDEV;
            return -1;
          };
          TImageCopier copier(*stream, file.Fd(), (dir / "image.udf").string(),
                              path == TPath::Buffered ? refuse : TImageCopier::TCopyFileRange{});
          copier.Copy(size / 2);
          std::ofstream(empty, std::ios::binary) << "copied in late";
          copier.Copy(size - size / 2);
        }
        ADD_FAILURE() << "the image was completed with a stale empty file: " << label;
      } catch (const EUdfError &e) {
        EXPECT_NE(std::string(e.what()).find(empty.string()), std::string::npos) << label << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("changed"), std::string::npos) << label << ": " << e.what();
      }
    }
  }
}

// The whole way through the builder: a stream file that grows while its
// second chunk is copied fails the build with the file's name.
TEST(IsoBuilderSourceTest, FileThatGrowsDuringTheBuildFailsIt)
{
  TTempDir dir("ostrail-grows");
  const fs::path stream = dir.WriteSparseFile("movie/BDMV/STREAM/00000.m2ts", 70 * 1048576 + 12345,
                                              {{0, PatternBytes(4096, 1)}, {70 * 1048576, PatternBytes(12345, 2)}});
  dir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(300, 3));
  TIsoBuilder builder;
  int calls = 0;
  builder.SetOnProgress([&](IIsoBuilder *, std::int64_t, std::int64_t, bool &) {
    if (++calls == 1)
      std::ofstream(stream, std::ios::binary | std::ios::app) << "appended while imaging";
  });
  try {
    builder.Build((dir / "movie").string(), (dir / "movie.iso").string(), "BDAREA");
    FAIL() << "the build said done although 00000.m2ts grew";
  } catch (const EUdfError &e) {
    EXPECT_NE(std::string(e.what()).find(stream.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(calls, 1);
}

} // namespace
