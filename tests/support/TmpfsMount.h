// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small tmpfs mounted for one test, so that a full disk can be had on
// purpose. Mounting needs root (or the right capability); where it cannot
// be had, Error() says why and the test skips.

#include <cstdint>
#include <filesystem>
#include <string>

class TTmpfsMount {
public:
  TTmpfsMount(const std::filesystem::path &AMountPoint, std::uint64_t ASizeBytes);
  ~TTmpfsMount();
  TTmpfsMount(const TTmpfsMount &) = delete;
  TTmpfsMount &operator=(const TTmpfsMount &) = delete;

  bool Mounted() const { return FMounted; }
  // Why the mount failed; empty when it is mounted.
  const std::string &Error() const { return FError; }
  const std::filesystem::path &Path() const { return FPath; }
  // Bytes free for unprivileged writers.
  std::uint64_t FreeBytes() const;
  // Fills the file system until exactly ALeaveFree bytes (rounded down to
  // whole pages) stay free; returns the filler's path.
  std::filesystem::path FillLeaving(std::uint64_t ALeaveFree) const;

private:
  std::filesystem::path FPath;
  bool FMounted = false;
  std::string FError;
};
