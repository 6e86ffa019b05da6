// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading images back with programs that share no code with the writer:
// libudfread (the library media players use) and 7-Zip, plus udfinfo from
// udftools for the volume-level facts. Every comparison returns an
// AssertionResult that lists what differs, so a failing test says which file,
// which offset and which reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "udf/FileSystemImage.h"

// One file or folder as a reader reports it.
struct TTreeEntry {
  bool IsDir = false;
  std::int64_t Size = 0; // 0 for folders: readers disagree on what a folder's size is
  std::optional<std::int64_t> MTime; // whole seconds since 1970 (UTC), if the reader has them

  bool operator==(const TTreeEntry &) const = default;
};

// Keyed by the path relative to the root, '/'-separated, no leading '/'.
using TTree = std::map<std::string, TTreeEntry>;

// What an image of ARoot must contain: links followed, FIFOs, sockets and
// device nodes left out (the writer skips them).
TTree ScanSourceTree(const std::filesystem::path &ARoot, bool AWithMTimes);

// Lists entries missing on either side and entries that differ. MTimes are
// compared only where both sides have one.
::testing::AssertionResult SameTree(const TTree &AExpected, const TTree &AActual, const std::string &AReader);

// Copies the whole stream into APath. With ASparse, all-zero 64 KiB blocks
// become holes, so a multi-GiB image of sparse sources costs little disk.
// Throws std::runtime_error if the stream yields other than Size() bytes;
// EUdfError from the stream passes through.
std::int64_t WriteImageFile(IImageStream &AStream, const std::filesystem::path &APath, bool ASparse);

// Checks bytes handed over in chunks (from any reader) against a source file,
// streaming, so huge files never sit in memory.
class TSourceComparer {
public:
  explicit TSourceComparer(const std::filesystem::path &ASource);
  ~TSourceComparer();
  TSourceComparer(const TSourceComparer &) = delete;
  TSourceComparer &operator=(const TSourceComparer &) = delete;

  void Feed(const char *AData, std::size_t ACount);
  // Success if every byte matched and the source ended exactly where the feed did.
  ::testing::AssertionResult Finish(const std::string &AWhat);

private:
  int FFd = -1;
  std::filesystem::path FSource;
  std::int64_t FOffset = 0;
  std::optional<std::int64_t> FFirstMismatch;
  std::optional<std::int64_t> FSourceEnd;
  std::vector<char> FBuffer;
};

// A UDF image opened with libudfread.
class TUdfReadImage {
public:
  // Throws std::runtime_error if libudfread cannot open the image.
  explicit TUdfReadImage(const std::filesystem::path &AImage);
  ~TUdfReadImage();
  TUdfReadImage(const TUdfReadImage &) = delete;
  TUdfReadImage &operator=(const TUdfReadImage &) = delete;

  std::string VolumeId() const;
  // Throws std::runtime_error on anything libudfread refuses to open.
  TTree Tree() const;
  // Hands the file's bytes to AConsumer in chunks; returns the size
  // libudfread reports. Throws std::runtime_error on a read error or if
  // the bytes read differ in number from that size.
  std::int64_t ReadFile(const std::string &ARelative,
                        const std::function<void(const char *, std::size_t)> &AConsumer) const;

private:
  struct udfread *FUdf = nullptr;
};

// Tree and sizes as libudfread sees them equal ASourceRoot's, and every
// file's bytes equal its source.
::testing::AssertionResult UdfReadMatchesSource(const std::filesystem::path &AImage,
                                                const std::filesystem::path &ASourceRoot);

struct TProcessResult {
  int ExitCode = -1; // -1: killed by a signal or not started
  int Signal = 0;    // the signal that ended it, if one did
  std::string Out;   // empty when stdout went to a consumer
  std::string Err;
  std::string Describe(const std::vector<std::string> &AArgv) const;
};

// Runs AArgv[0] (looked up in PATH) without a shell. AEnvironment entries
// ("NAME=value") override the inherited ones. With AOnStdout, stdout goes
// there in chunks instead of into Out.
TProcessResult RunProcess(const std::vector<std::string> &AArgv,
                          const std::vector<std::string> &AEnvironment = {},
                          const std::function<void(const char *, std::size_t)> &AOnStdout = {});

struct TSevenZipListing {
  TProcessResult Process;
  std::map<std::string, std::string> Archive; // "Type", "Version", "Physical Size", ...
  TTree Tree;                                 // with MTimes
  std::vector<std::string> Problems;          // error and warning lines 7-Zip printed
};

// `7zz l -slt image`, times read as UTC.
TSevenZipListing SevenZipList(const std::filesystem::path &AImage);
// `7zz x -y -o<AOutDir> image`.
TProcessResult SevenZipExtract(const std::filesystem::path &AImage, const std::filesystem::path &AOutDir);
// `7zz x -so image path`: one file's bytes, without extracting to disk.
TProcessResult SevenZipStream(const std::filesystem::path &AImage, const std::string &ARelative,
                              const std::function<void(const char *, std::size_t)> &AConsumer);
// "2024-05-01 13:45:10.1234567" (as 7-Zip prints times under TZ=UTC) in
// whole seconds since 1970; nullopt if it is no such time.
std::optional<std::int64_t> ParseSevenZipTime(const std::string &AText);
// Lines of 7-Zip output that report an error or warning.
std::vector<std::string> SevenZipProblems(const TProcessResult &AResult);

// 7-Zip lists the tree, sizes and modification times of ASourceRoot.
::testing::AssertionResult SevenZipListMatchesSource(const std::filesystem::path &AImage,
                                                     const std::filesystem::path &ASourceRoot);
// 7-Zip extracts into AScratch (which must not exist yet) exactly the tree of
// ASourceRoot: names, sizes, bytes and modification times in whole seconds.
::testing::AssertionResult SevenZipExtractMatchesSource(const std::filesystem::path &AImage,
                                                        const std::filesystem::path &ASourceRoot,
                                                        const std::filesystem::path &AScratch);
// The file ARelative streamed out by 7-Zip equals ASource.
::testing::AssertionResult SevenZipStreamMatchesSource(const std::filesystem::path &AImage,
                                                       const std::string &ARelative,
                                                       const std::filesystem::path &ASource);

struct TUdfInfo {
  TProcessResult Process;
  std::map<std::string, std::string> Fields; // first occurrence of each key=value line
  std::string Field(const std::string &AKey) const;
};

// `udfinfo image`: label=, udfrev=, integrity=, ...
TUdfInfo RunUdfInfo(const std::filesystem::path &AImage);

// "2.50" for 0x250.
std::string RevisionText(int ARevision);
