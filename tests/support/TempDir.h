// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Scratch folders for tests: fixture trees are built in one, images and
// extracted copies land in another, and everything goes away with the object.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Bytes to place at an offset of an otherwise sparse (all-zero) file.
struct TBytePatch {
  std::int64_t Offset = 0;
  std::string Bytes;
};

// Where scratch folders go: $TMPDIR, else /tmp.
std::filesystem::path DefaultTempBase();

class TTempDir {
public:
  explicit TTempDir(const std::string &APrefix = "ostrail-test");
  // In ABase instead of $TMPDIR (else /tmp).
  TTempDir(const std::filesystem::path &ABase, const std::string &APrefix);
  ~TTempDir();
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  const std::filesystem::path &Path() const { return FPath; }
  // ARelative uses '/' and may hold any bytes a Linux name can hold.
  std::filesystem::path operator/(const std::string &ARelative) const;

  // Every helper creates missing parent folders and returns the full path.
  std::filesystem::path MakeDir(const std::string &ARelative) const;
  std::filesystem::path WriteFile(const std::string &ARelative, std::string_view ABytes) const;
  // A file of ASize bytes that occupies disk only where APatches put bytes.
  std::filesystem::path WriteSparseFile(const std::string &ARelative, std::int64_t ASize,
                                        const std::vector<TBytePatch> &APatches) const;
  std::filesystem::path MakeSymlink(const std::string &ARelative, const std::string &ATarget) const;
  std::filesystem::path MakeFifo(const std::string &ARelative) const;
  // Binds a Unix socket there and closes it again; the node stays behind.
  std::filesystem::path MakeSocket(const std::string &ARelative) const;
  // Sets the modification (and access) time; follows symbolic links.
  void SetMTime(const std::string &ARelative, std::int64_t ASeconds, long ANanoseconds = 0) const;
  // Sets the access time of every entry below ARelative (itself included) a
  // day ahead, so that listing and reading them no longer change it (relatime
  // only moves an access time that is not after the change time). Images
  // record access times: two scans of one tree then give the same bytes.
  void FreezeAccessTimes(const std::string &ARelative) const;

private:
  std::filesystem::path FPath;
};

// Deterministic pseudo-random bytes, so a failure reproduces and offsets show
// up as differences (no two neighbouring blocks look alike).
std::string PatternBytes(std::size_t ACount, std::uint64_t ASeed);

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path &APath);

// Names in AFolder that start with '.': where unfinished images would be.
std::vector<std::string> HiddenNames(const std::filesystem::path &AFolder);

// Throws std::runtime_error with the path and strerror(errno).
[[noreturn]] void ThrowSystemError(const std::string &AWhat, const std::filesystem::path &APath);
