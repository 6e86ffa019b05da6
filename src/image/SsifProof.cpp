// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/SsifProof.h"

#include "udf/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t ReadSize = 8 * 1024 * 1024;

// Non-blocking, so that a FIFO put in a file's place cannot hang the open.
// Without touching access times where allowed: the image records them.
int OpenForReading(const std::string &APath)
{
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    return open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return fd;
}

class TReadFile {
public:
  explicit TReadFile(const std::string &APath) : FPath(APath), FFd(OpenForReading(APath))
  {
    if (FFd.Get() < 0)
      Fail("cannot open");
    struct stat info;
    if (fstat(FFd.Get(), &info) != 0)
      Fail("cannot examine");
    if (!S_ISREG(info.st_mode)) {
      errno = EINVAL;
      Fail("is no regular file:");
    }
    FSize = static_cast<std::uint64_t>(info.st_size);
    posix_fadvise(FFd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  TReadFile(const TReadFile &) = delete;
  TReadFile &operator=(const TReadFile &) = delete;

  std::uint64_t Size() const { return FSize; }

  // Reads exactly ACount bytes at AOffset; fewer only at the end of the file.
  std::size_t Read(char *ABuffer, std::size_t ACount, std::uint64_t AOffset)
  {
    std::size_t done = 0;
    while (done < ACount) {
      const ssize_t got = pread(FFd.Get(), ABuffer + done, ACount - done, static_cast<off_t>(AOffset + done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        Fail("cannot read");
      if (got == 0)
        break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

private:
  [[noreturn]] void Fail(const std::string &AWhat) const
  {
    throw ESsifNotShared(AWhat + " " + FPath + ": " + std::strerror(errno));
  }

  std::string FPath;
  TUniqueFd FFd;
  std::uint64_t FSize = 0;
};

std::uint64_t FirstMismatch(const char *A, const char *B, std::size_t ACount)
{
  return static_cast<std::uint64_t>(std::mismatch(A, A + ACount, B).first - A);
}

} // namespace

std::optional<std::uint64_t> FirstSsifDifference(const std::string &AInterleaved,
                                                 const std::array<std::string, 2> &AStreams,
                                                 const std::vector<TSsifPiece> &APieces,
                                                 const std::function<void()> &ACheckStop,
                                                 std::uint64_t AProbeBytes)
{
  TReadFile interleaved(AInterleaved);
  TReadFile base(AStreams[0]);
  TReadFile dependent(AStreams[1]);
  std::array<TReadFile *, 2> streams{&base, &dependent};
  const auto ssifBuffer = std::make_unique_for_overwrite<char[]>(ReadSize);
  const auto streamBuffer = std::make_unique_for_overwrite<char[]>(ReadSize);
  std::uint64_t position = 0;
  for (std::size_t p = 0; p < APieces.size() && (AProbeBytes == 0 || p < 2); ++p) {
    const TSsifPiece &piece = APieces[p];
    TReadFile &stream = *streams.at(piece.Stream);
    const std::uint64_t length = AProbeBytes ? std::min(AProbeBytes, piece.Length) : piece.Length;
    const std::uint64_t pieceStart = position;
    for (std::uint64_t done = 0; done < length;) {
      if (ACheckStop)
        ACheckStop();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ReadSize, length - done));
      const std::size_t fromSsif = interleaved.Read(ssifBuffer.get(), want, position);
      const std::size_t fromStream = stream.Read(streamBuffer.get(), want, piece.Offset + done);
      const std::size_t common = std::min(fromSsif, fromStream);
      if (std::memcmp(ssifBuffer.get(), streamBuffer.get(), common) != 0)
        return position + FirstMismatch(ssifBuffer.get(), streamBuffer.get(), common);
      if (common < want)
        return position + common;
      position += want;
      done += want;
    }
    position = pieceStart + piece.Length;
  }
  if (AProbeBytes)
    return std::nullopt;
  if (interleaved.Size() != position)
    return position;
  return std::nullopt;
}
