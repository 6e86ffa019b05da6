// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An image file opened for reading only. Reads are by offset, so the
// descriptor reader and libudfread can share one descriptor.

#include <cstddef>
#include <cstdint>
#include <string>

class TImageFile {
public:
  // Throws EVerifyError when APath cannot be opened or is no regular file.
  explicit TImageFile(const std::string &APath);
  ~TImageFile();
  TImageFile(const TImageFile &) = delete;
  TImageFile &operator=(const TImageFile &) = delete;

  const std::string &Path() const { return FPath; }
  int Fd() const { return FFd; }
  std::uint64_t Size() const { return FSize; }

  // Reads ACount bytes at AOffset. False when the image ends before them;
  // throws EVerifyError on a read error.
  bool ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount) const;
  // Tells the kernel the pages of this range are not needed again.
  void DropCache(std::uint64_t AOffset, std::uint64_t ALength) const;

private:
  std::string FPath;
  int FFd = -1;
  std::uint64_t FSize = 0;
};

// pread until ACount bytes are in or the file ends; returns how many came.
// Throws EVerifyError naming AName on a read error.
std::size_t ReadFully(int AFd, std::uint64_t AOffset, void *ABuffer, std::size_t ACount, const std::string &AName);
