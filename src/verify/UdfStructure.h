// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Our own reading of an image's UDF descriptors, for what libudfread
// forgives but a player or a burner may not: both anchors, the main and
// reserve volume descriptor sequences, every descriptor's tag checksum and
// CRC, a closed logical volume integrity, the metadata file agreeing with
// its mirror, and the image's length against what the descriptors claim.
// It also walks the directories, for what libudfread's interface does not
// give or forgives: the recorded modification times, file types that
// disagree with the directory bit or that a disc of files cannot hold, and
// hidden entries (which some readers leave out of a listing). And it reads
// the volume label (LabelCheck.h).

#include "verify/ImageFile.h"
#include "verify/VerifyReport.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Consecutive image sectors.
struct TSectorRun {
  std::uint64_t First = 0;
  std::uint64_t Count = 0;
};

struct TImageEntry {
  bool IsDirectory = false;
  std::uint64_t Size = 0;
  std::int64_t ModificationTime = 0; // seconds since 1970, UTC
  // Where a file's recorded bytes lie, in its byte order, adjacent runs merged.
  std::vector<TSectorRun> Sectors;
};

// Keyed by the path below the root, '/'-separated, no leading '/'.
using TImageEntries = std::map<std::string, TImageEntry>;

// Adds every structural problem to AReport and returns the entries it could
// reach (all of them on a sound image). Never throws for damage, only for a
// read error of the image file (EVerifyError). AVolumeName: the label the
// image must carry; without it the label is a note.
// ACompareMirror false leaves the byte comparison of the metadata file with
// its mirror out, for a reader that wants the tree alone and quickly.
TImageEntries CheckUdfStructure(const TImageFile &AImage, TVerifyReport &AReport,
                                const std::optional<std::string> &AVolumeName = std::nullopt,
                                bool ACompareMirror = true);
