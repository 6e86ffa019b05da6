// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The image service: builds a read-only UDF image of a folder tree and hands
// it back as a lazily produced byte stream. Its operations follow the
// image-mastering service the rest of Ostrail was designed around, so that the
// image builder can be tested against a scripted stand-in.

#include "udf/Interleaving.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Media types understood by ChooseImageDefaultsForMediaType.
enum class TMediaType : int {
  Unknown = 0,
  Disk = 12, // a hard-disk-type medium: no capacity limit
};

// Bit set for SetFileSystemsToCreate.
enum TFsiFileSystems : unsigned {
  FsiFileSystemNone = 0,
  FsiFileSystemISO9660 = 1,
  FsiFileSystemJoliet = 2,
  FsiFileSystemUDF = 4,
};

// UDF revision numbers hold the version as hexadecimal digits: 0x250 = 2.50.
constexpr int UdfRevision102 = 0x102;
constexpr int UdfRevision150 = 0x150;
constexpr int UdfRevision200 = 0x200;
constexpr int UdfRevision201 = 0x201;
constexpr int UdfRevision250 = 0x250;

class IImageStream {
public:
  virtual ~IImageStream() = default;
  // Size of the whole image in bytes.
  virtual std::int64_t Size() const = 0;
  // Copies the next bytes of the image into ABuffer and returns how many were
  // copied: ACount unless the end of the image comes first. Throws EUdfError
  // when a source file cannot be read or no longer has the size it was added with.
  virtual std::size_t Read(void *ABuffer, std::size_t ACount) = 0;
};

class IFsiDirectoryItem {
public:
  virtual ~IFsiDirectoryItem() = default;
  // Adds every file and folder below ASourceDirectory (links followed) to
  // this directory; with AIncludeBaseDirectory the folder itself becomes a
  // sub-directory of that name. Every name and file is checked here, so a
  // tree that cannot be imaged fails now, with the path and the reason.
  // The files and folders at AExcludedPaths (matched by device and inode,
  // so any spelling or link to them counts) are left out, and so is a
  // folder that holds nothing else; paths that do not exist are ignored.
  virtual void AddTree(const std::string &ASourceDirectory, bool AIncludeBaseDirectory,
                       const std::vector<std::string> &AExcludedPaths = {}) = 0;
  // Adds the '/'-separated folder paths this directory lacks ("BDMV/STREAM"),
  // empty and with this directory's times; a folder there in another letter
  // case counts, and a file of the very name stops that path.
  virtual void AddMissingFolders(const std::vector<std::string> &ARelativePaths) = 0;
};

class IFileSystemImageResult {
public:
  virtual ~IFileSystemImageResult() = default;
  // The image, positioned at its first byte.
  virtual std::shared_ptr<IImageStream> ImageStream() = 0;
};

// A file of the image and the bytes it takes there.
struct TImageFileSize {
  std::string Path; // relative to the image's root, '/'-separated
  std::uint64_t Size = 0;
};

class IFileSystemImage {
public:
  virtual ~IFileSystemImage() = default;
  virtual void ChooseImageDefaultsForMediaType(TMediaType AMediaType) = 0;
  virtual void SetFileSystemsToCreate(unsigned AFileSystems) = 0;
  virtual void SetVolumeName(const std::string &AVolumeName) = 0;
  virtual std::vector<int> UDFRevisionsSupported() const = 0;
  virtual void SetUDFRevision(int ARevision) = 0;
  virtual int UDFRevision() const = 0;
  virtual std::shared_ptr<IFsiDirectoryItem> Root() = 0;
  // Regular files whose names AIsLeftOut accepts are left out of the trees
  // added from now on, as excluded paths are (their folder too when nothing
  // else is in it).
  virtual void SetLeftOutFileNames(std::function<bool(const std::string &AName)> AIsLeftOut) = 0;
  // Lays the image out. The tree added so far is frozen into the result.
  virtual std::shared_ptr<IFileSystemImageResult> CreateResultImage() = 0;
  // FIFOs, sockets and device nodes the added trees held: they have no bytes
  // to image and are left out.
  virtual std::vector<std::string> SkippedPaths() const = 0;
  // Entries that AddTree leaves out by pattern (see udf/PathPatterns.h),
  // matched against paths relative to the folder added. Throws EUdfError for
  // a pattern that names nothing.
  virtual void SetExcludePatterns(const std::vector<std::string> &APatterns) = 0;
  // What the patterns left out of the trees added.
  virtual std::vector<std::string> LeftOutPaths() const = 0;
  // Stores AInterleaving's interleaved file once with its two streams: their
  // bodies are laid out interleaved, piece by piece, and the interleaved
  // file's entry lists the same blocks in its own order. Called after AddTree
  // and before CreateResultImage, for bytes already proven to be that
  // interleaving. Throws EUdfError naming the file when a path is not a
  // regular file of the tree, the pieces do not cover both streams exactly
  // and in order, a piece is not whole blocks, or the interleaved file's
  // scanned size differs from the streams' sum.
  virtual void ShareInterleaved(const udf::TInterleaving &AInterleaving) = 0;
  // Up to ImplementationUseSize bytes of the caller's own, written where
  // every reader passes over them (the Implementation Use of the volume's
  // LV Information); the rest of that field stays zero. Throws EUdfError
  // for more bytes than fit.
  static constexpr std::size_t ImplementationUseSize = 128;
  virtual void SetImplementationUse(const std::vector<std::uint8_t> &ABytes) { (void)ABytes; }
  // The AMaxCount files of the trees added that take the most bytes in the
  // image, largest first: what leaving files out would save. An interleaved
  // file stored once with its streams takes none of its own and is not
  // among them.
  virtual std::vector<TImageFileSize> LargestFiles(std::size_t AMaxCount) const
  {
    (void)AMaxCount;
    return {};
  }
};

// Fixed clock and identifiers make two images of the same tree byte-identical.
struct TImageIdentity {
  std::int64_t RecordingTime = 0;     // seconds since 1970, UTC
  std::uint64_t VolumeSetSerial = 0;  // first 16 hex digits of the volume set id
};

// The identity an image object made without one takes: SOURCE_DATE_EPOCH
// for both when it is set, else the time now and a random serial.
TImageIdentity DefaultImageIdentity();

// A new, empty image object. Without an identity, the recording time is now
// and the volume set serial is random, unless SOURCE_DATE_EPOCH is set, which
// fixes both (reproducible builds).
std::shared_ptr<IFileSystemImage> CreateUdfFileSystemImage(std::optional<TImageIdentity> AIdentity = std::nullopt);
