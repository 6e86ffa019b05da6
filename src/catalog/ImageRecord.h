// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The record an image carries of what it was made from: which movie, and
// the options that shaped its bytes. It lies in the Implementation Use of
// the volume's LV Information (udf/FileSystemImage.h), which every reader
// passes over, so an image with a record plays and reads as any other.
//
// The movie is named by a key, not a path: a SHA-256 digest of the movie
// folder's real path relative to the real path of the folder the image
// stands in. Two movie folders never share it; workers that see one library
// and output folder through different mount points compute it alike; and
// the image reveals no path of the user's. The options are a digest too,
// of everything that changes an image's bytes (revision, label, exclusions,
// the folders BDMV completion adds, .ssif sharing).
//
// Reading the record reads a few kilobytes of volume descriptors, never
// file data, and a damaged or hostile image gives no record, never a crash
// or a hang.

#include "image/IsoBuilder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using TRecordDigest = std::array<std::uint8_t, 32>;

struct TImageRecord {
  TRecordDigest Movie{};
  TRecordDigest Options{};
  bool operator==(const TImageRecord &) const = default;
};

// The movie key of AMovieFolder for an image standing in AImageFolder
// (which need not exist yet: its existing part is resolved).
TRecordDigest MovieKeyOf(const std::string &AMovieFolder, const std::string &AImageFolder);
// The digest of the options of ARequest that shape an image's bytes.
TRecordDigest OptionsDigestOf(const TImageRecordRequest &ARequest);

// The record an image made for ARequest carries; as bytes, the image
// builder's TImageRecorder.
TImageRecord ImageRecordFor(const TImageRecordRequest &ARequest);
std::vector<std::uint8_t> ComposeImageRecord(const TImageRecordRequest &ARequest);
// A TImageRecorder for images that stand in ARealImageFolder, a folder
// whose real path is known already: the recorder never looks at it. For a
// mount, whose images stand in the very folder it serves, which it must
// never read through itself.
TImageRecorder ImageRecorderIn(const std::string &ARealImageFolder);
// AFolder's real path, its missing part appended as written.
std::string RealFolderPath(const std::string &AFolder);

std::vector<std::uint8_t> EncodeImageRecord(const TImageRecord &ARecord);
// None for bytes that hold no record of a version this program reads.
std::optional<TImageRecord> DecodeImageRecord(std::span<const std::uint8_t> ABytes);

// The record of the image file AImage; none when it has none (an image of
// an earlier version or of another program) or cannot be read as an image.
// Links are not followed.
std::optional<TImageRecord> ReadImageRecord(const std::string &AImage);
