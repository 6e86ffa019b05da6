// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which movie folder an image holds, told from the image's own directory
// alone: the names, sizes and modification times its descriptors record,
// never a byte of file data. An image is up to date when that tree equals
// the folder's as a build would write it now, so a worker can recognise the
// images standing in an output folder, keep the ones that are current and
// rebuild the others, at the cost of a few kilobytes of metadata per image
// however large the image is.

#include "image/IsoBuilder.h"
#include "verify/SourceEntries.h"
#include "verify/UdfStructure.h"

#include <cstdint>
#include <optional>
#include <string>

// The tree the image's descriptors record (the root itself left out).
// Throws EVerifyError when the image cannot be read or is no sound UDF
// volume: such an image proves nothing about any folder.
TImageEntries ReadImageTree(const std::string &AImage);

// How an image's tree compares with a folder's as the build would write it.
// Files weigh their size plus one, so empty files count too.
struct TTreeComparison {
  // The first difference, naming the path; none when the trees are equal.
  std::optional<std::string> Difference;
  std::uint64_t SharedWeight = 0; // files equal in path, size and time
  std::uint64_t ImageWeight = 0;
  std::uint64_t FolderWeight = 0;

  bool Equal() const { return !Difference; }
  // An earlier image of the folder: most of its file bytes, and most of
  // the folder's, are the same files. Two different discs share no more
  // than a few small files with equal names, sizes and times.
  bool Resembles() const { return 2 * SharedWeight > ImageWeight && 2 * SharedWeight > FolderWeight; }
};

// Folders compare by name (and by time where the folder holds them; those
// the build adds to the image alone take the folder's own time, which any
// file written beside them moves), files by name, size and modification
// time in whole seconds, as the image records them.
TTreeComparison CompareImageTree(const TImageEntries &AImage, const TSourceEntries &AFolder);

// The first difference between the image ARequest.Image and the folder
// ARequest.Folder scanned as the build would scan it with the request's
// exclusions, patterns and standard folders; none when the image holds the
// folder as it is now. An image or folder that cannot be read is a
// difference.
std::optional<std::string> ImageTreeDifference(const TImageCheckRequest &ARequest);
