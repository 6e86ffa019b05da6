// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/ImageFile.h"

#include "verify/VerifyError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TImageFile::TImageFile(const std::string &APath) : FPath(APath)
{
  // O_NONBLOCK: a FIFO named as the image must not hang the open.
  FFd = open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (FFd < 0)
    throw EVerifyError("Cannot open image '" + APath + "': " + std::strerror(errno));
  struct stat info;
  if (fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    close(FFd);
    throw EVerifyError("Cannot read image '" + APath + "': " +
                       (S_ISREG(info.st_mode) ? std::strerror(error) : "not a regular file"));
  }
  fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
  FSize = static_cast<std::uint64_t>(info.st_size);
}

TImageFile::~TImageFile()
{
  close(FFd);
}

bool TImageFile::ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount) const
{
  if (AOffset > FSize || ACount > FSize - AOffset)
    return false;
  return ReadFully(FFd, AOffset, ABuffer, ACount, "image '" + FPath + "'") == ACount;
}

void TImageFile::DropCache(std::uint64_t AOffset, std::uint64_t ALength) const
{
  posix_fadvise(FFd, static_cast<off_t>(AOffset), static_cast<off_t>(ALength), POSIX_FADV_DONTNEED);
}

std::size_t ReadFully(int AFd, std::uint64_t AOffset, void *ABuffer, std::size_t ACount, const std::string &AName)
{
  auto *at = static_cast<char *>(ABuffer);
  std::size_t done = 0;
  while (done < ACount) {
    const ssize_t got = pread(AFd, at + done, ACount - done, static_cast<off_t>(AOffset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw EVerifyError("Cannot read " + AName + " at offset " + std::to_string(AOffset + done) + ": " +
                         std::strerror(errno));
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}
