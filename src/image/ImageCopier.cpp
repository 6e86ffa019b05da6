// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImageCopier.h"

#include "image/IsoBuilderError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TImageCopier::TImageCopier(IImageStream &AStream, int AImageFd, std::string AImagePath,
                           TCopyFileRange ACopyFileRange)
    : FStream(AStream), FRegions(dynamic_cast<IImageRegions *>(&AStream)), FImageFd(AImageFd),
      FImagePath(std::move(AImagePath)), FCopyFileRange(std::move(ACopyFileRange)), FWriteBehind(AImageFd, FImagePath)
{
  if (!FCopyFileRange)
    FCopyFileRange = [](int AFdIn, off_t *AOffIn, int AFdOut, off_t *AOffOut, std::size_t ALength,
                        unsigned AFlags) { return copy_file_range(AFdIn, AOffIn, AFdOut, AOffOut, ALength, AFlags); };
}

void TImageCopier::Copy(std::uint64_t ACount)
{
  std::uint64_t left = ACount;
  while (left > 0) {
    if (!FRegions || !FKernelCopy) {
      CopyThroughBuffer(left);
      return;
    }
    const TImageRegion region = FRegions->NextRegion(left);
    if (region.Length == 0) {
      // The stream says it has ended: the buffered path reports that.
      CopyThroughBuffer(left);
      return;
    }
    if (region.Kind == TImageRegion::TKind::SourceFile) {
      // A region that starts inside a block of its source yet shares the
      // image's place in the block (an interleaved piece) clones from its
      // source's next block on: the bytes before go through the buffer.
      if (const std::uint64_t head = UnalignedHead(region); head > 0) {
        CopyThroughBuffer(head);
        left -= head;
        continue;
      }
      CopySourceThroughBuffer(region, CopyInKernel(region));
    } else {
      CopyThroughBuffer(region.Length);
    }
    left -= region.Length;
  }
  if (FPosition == static_cast<std::uint64_t>(FStream.Size()))
    ReleasePreallocation();
  FWriteBehind.Written(FPosition);
}

std::uint64_t TImageCopier::UnalignedHead(const TImageRegion &ARegion) const
{
  const std::uint64_t inBlock = ARegion.SourceOffset % CloneBlock;
  if (inBlock == 0 || (FPosition - ARegion.SourceOffset) % CloneBlock != 0)
    return 0;
  const std::uint64_t head = CloneBlock - inBlock;
  return head < ARegion.Length ? head : 0;
}

// Whatever of a body the kernel did not copy. A large stretch read this way
// (sources on another file system) would otherwise stay in the cache after
// it is read once and push out what the user had cached; bytes a reader
// has just read are clean and leave at once. The stream may close the
// source when its last byte is read, so a copy of the descriptor is kept.
void TImageCopier::CopySourceThroughBuffer(const TImageRegion &ARegion, std::uint64_t AMoved)
{
  const std::uint64_t rest = ARegion.Length - AMoved;
  const int source = rest >= BufferSize ? fcntl(ARegion.SourceFd, F_DUPFD_CLOEXEC, 0) : -1;
  try {
    CopyThroughBuffer(rest);
  } catch (...) {
    if (source >= 0)
      close(source);
    throw;
  }
  if (source >= 0) {
    (void)posix_fadvise(source, static_cast<off_t>(ARegion.SourceOffset + AMoved), static_cast<off_t>(rest),
                        POSIX_FADV_DONTNEED);
    close(source);
  }
}

// XFS reserves space past the end of a file that grows by writes, and after a
// cloned body that reserve can be as large as the body (a 512 MiB clone and a
// 2 KiB write took 1 GiB more). Setting the size it already has returns the
// reserve at once instead of when the file leaves the cache.
void TImageCopier::ReleasePreallocation()
{
  struct stat info;
  if (FKernelBytes > 0 && fstat(FImageFd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) == FPosition) {
    // Should it fail, the reserve goes when the file leaves the cache.
    [[maybe_unused]] const int released = ftruncate(FImageFd, info.st_size);
  }
}

// Returns how many bytes the kernel copied: fewer than the region holds when
// it refuses (another file system, no support, an old kernel), fails, or
// finds the source shorter than planned. The buffered copy then takes over
// the rest, and a real failure shows up there with the file at fault named.
//
// When source and image offsets share their place in a 4096-byte block, the
// file system may clone: then the kernel gets whole blocks only. A cloned
// last, partial block would be shared with the source, and the image bytes
// that follow it in that block would then be written copy-on-write, which
// XFS pays for with a 128 KiB reserve per file. That tail goes through the
// buffer instead.
std::uint64_t TImageCopier::CopyInKernel(const TImageRegion &ARegion)
{
  std::uint64_t length = ARegion.Length;
  if ((FPosition - ARegion.SourceOffset) % CloneBlock == 0) {
    const std::uint64_t wholeBlocksEnd = (ARegion.SourceOffset + ARegion.Length) / CloneBlock * CloneBlock;
    length = wholeBlocksEnd > ARegion.SourceOffset ? wholeBlocksEnd - ARegion.SourceOffset : 0;
  }
  auto in = static_cast<off_t>(ARegion.SourceOffset);
  auto out = static_cast<off_t>(FPosition);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t copied =
        FCopyFileRange(ARegion.SourceFd, &in, FImageFd, &out, static_cast<std::size_t>(length - done), 0);
    if (copied < 0 && errno == EINTR)
      continue;
    if (copied <= 0) {
      if (copied < 0 && errno == ENOSYS)
        FKernelCopy = false;
      break;
    }
    done += static_cast<std::uint64_t>(copied);
    FPosition += static_cast<std::uint64_t>(copied);
    FKernelBytes += static_cast<std::uint64_t>(copied);
    FRegions->Advance(static_cast<std::uint64_t>(copied));
  }
  return done;
}

void TImageCopier::CopyThroughBuffer(std::uint64_t ACount)
{
  if (ACount > 0 && !FBuffer)
    FBuffer = std::make_unique_for_overwrite<char[]>(BufferSize);
  while (ACount > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(ACount, BufferSize));
    ReadFully(FBuffer.get(), piece);
    WriteFully(FBuffer.get(), piece);
    ACount -= piece;
  }
}

// Fills the whole piece; a stream that ends early is an error, never padding.
void TImageCopier::ReadFully(char *ABuffer, std::size_t ACount)
{
  std::size_t done = 0;
  while (done < ACount) {
    const std::size_t got = FStream.Read(ABuffer + done, ACount - done);
    if (got == 0)
      throw EIsoBuilder("Image stream ended at byte " + std::to_string(FPosition + done) + " of " +
                        std::to_string(FStream.Size()));
    done += got;
  }
}

// A short write continues with the rest; one that stores nothing fails.
void TImageCopier::WriteFully(const char *AData, std::size_t ACount)
{
  while (ACount > 0) {
    const ssize_t written = pwrite(FImageFd, AData, ACount, static_cast<off_t>(FPosition));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      throw EIsoFileError("Cannot write image file '" + FImagePath + "': " +
                          (written < 0 ? std::string(std::strerror(errno)) : std::string("nothing was written")));
    AData += written;
    ACount -= static_cast<std::size_t>(written);
    FPosition += static_cast<std::uint64_t>(written);
  }
}
