// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the image of a synthetic 3D clip (two streams and their interleaved
// file, stored once) into WORKDIR twice: with interleaved pieces placed so
// that a file system that clones can share them (a 2 KiB pad where a piece's
// image offset and stream offset differ in their place in a 4 KiB block),
// and packed without pads, where every other piece must be copied. Run it on
// XFS or btrfs: ostrail-bench-interleave-clone WORKDIR [MIB_PER_STREAM].
// Prints time and space each layout took, and their ratios.

#include "image/ImageCopier.h"
#include "udf/ImageStream.h"
#include "udf/Layout.h"
#include "udf/Revision.h"
#include "udf/SourceTree.h"

#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t Unit = 6144;

void WriteAll(const fs::path &APath, const std::string &ABytes)
{
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ABytes.size()) || fsync(fd) != 0) {
    std::perror(APath.c_str());
    std::exit(1);
  }
  close(fd);
}

// Stream bytes that differ from block to block.
std::string Bytes(std::uint64_t ASize, std::uint64_t ASeed)
{
  std::string bytes(ASize, '\0');
  std::uint64_t x = ASeed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, 8);
  }
  return bytes;
}

// Pieces of 1 to 4 MiB in whole 6144-byte units, dependent view first, as
// the extents of a disc's 3D clip are.
udf::TInterleaving MakeClip(const fs::path &ARoot, std::uint64_t AStreamBytes)
{
  udf::TInterleaving clip{"SSIF/00001.ssif", {"00001.m2ts", "00002.m2ts"}, {}};
  std::array<std::uint64_t, 2> sizes{0, 0};
  for (unsigned i = 0; sizes[0] < AStreamBytes || sizes[1] < AStreamBytes; ++i) {
    const std::uint8_t stream = i % 2 == 0 ? 1 : 0;
    const std::uint64_t length = (171 + (i * 7919) % 512) * Unit;
    clip.Pieces.push_back({stream, sizes[stream], length});
    sizes[stream] += length;
  }
  const std::array<std::string, 2> streams{Bytes(sizes[0], 1), Bytes(sizes[1], 2)};
  std::string interleaved;
  for (const udf::TInterleavedPiece &piece : clip.Pieces)
    interleaved += streams[piece.Stream].substr(piece.Offset, piece.Length);
  fs::create_directories(ARoot / "SSIF");
  WriteAll(ARoot / clip.Streams[0], streams[0]);
  WriteAll(ARoot / clip.Streams[1], streams[1]);
  WriteAll(ARoot / clip.Interleaved, interleaved);
  return clip;
}

std::int64_t UsedBytes(const fs::path &AFolder)
{
  sync();
  struct statvfs info;
  statvfs(AFolder.c_str(), &info);
  return static_cast<std::int64_t>((info.f_blocks - info.f_bfree) * info.f_frsize);
}

struct TRun {
  double Seconds;
  std::int64_t Used;
  std::uint64_t Size;
  std::uint64_t Kernel;
};

TRun WriteImage(const std::shared_ptr<const udf::TSourceTree> &ATree, std::uint64_t AAlignedMinimum,
                const fs::path &AImage)
{
  udf::TLayout layout = udf::PlanLayout(*ATree, udf::RevisionTraits(0x250), "\x08" "BENCH", 1700000000, 1,
                                        AAlignedMinimum);
  udf::TImageStream stream(ATree, std::move(layout));
  const std::int64_t before = UsedBytes(AImage.parent_path());
  const auto started = std::chrono::steady_clock::now();
  const int fd = open(AImage.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  TImageCopier copier(stream, fd, AImage.string());
  copier.Copy(static_cast<std::uint64_t>(stream.Size()));
  fsync(fd);
  close(fd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  TRun run{seconds, UsedBytes(AImage.parent_path()) - before, static_cast<std::uint64_t>(stream.Size()),
           copier.KernelBytes()};
  fs::remove(AImage);
  return run;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [MIB_PER_STREAM]\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const udf::TInterleaving clip = MakeClip(work / "clip", mib << 20);
  auto tree = std::make_shared<udf::TSourceTree>();
  tree->AddTree((work / "clip").string(), false);
  tree->AddSharedInterleaving(udf::ResolveInterleaving(*tree, clip));

  // Alternate the two layouts, so that neither always runs on a warmer cache.
  TRun padded{}, packed{};
  constexpr int Rounds = 3;
  for (int i = 0; i < Rounds; ++i) {
    const TRun a = WriteImage(tree, udf::AlignedBodyMinimum, work / "padded.iso");
    const TRun b = WriteImage(tree, std::numeric_limits<std::uint64_t>::max(), work / "packed.iso");
    padded = {padded.Seconds + a.Seconds / Rounds, a.Used, a.Size, a.Kernel};
    packed = {packed.Seconds + b.Seconds / Rounds, b.Used, b.Size, b.Kernel};
  }
  std::printf("pieces=%zu stream_mib=%llu\n", clip.Pieces.size(), static_cast<unsigned long long>(mib));
  std::printf("padded: seconds=%.3f image_bytes=%llu space_used=%lld kernel_bytes=%llu\n", padded.Seconds,
              static_cast<unsigned long long>(padded.Size), static_cast<long long>(padded.Used),
              static_cast<unsigned long long>(padded.Kernel));
  std::printf("packed: seconds=%.3f image_bytes=%llu space_used=%lld kernel_bytes=%llu\n", packed.Seconds,
              static_cast<unsigned long long>(packed.Size), static_cast<long long>(packed.Used),
              static_cast<unsigned long long>(packed.Kernel));
  std::printf("time packed/padded=%.2f space packed/padded=%.2f size padded/packed=%.5f\n",
              packed.Seconds / padded.Seconds, static_cast<double>(packed.Used) / static_cast<double>(padded.Used),
              static_cast<double>(padded.Size) / static_cast<double>(packed.Size));
  return 0;
}
