// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Proof that an image holds exactly its folder: the tree, sizes and bytes
// as libudfread reads them, the modification times and the volume
// structure as our descriptor reader finds them, and the titles as
// libbluray lists them, all against the folder scanned as the writer scans
// it. No Qt.

#include "verify/VerifyError.h"
#include "verify/VerifyReport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TVerifyOptions {
  // Left out of the folder's side as the build left them out (matched by
  // device and inode): the run's images and output folder, a temporary image.
  std::vector<std::string> ExcludedPaths;
  // Left out by pattern, and folders added to the image alone, as the build
  // did (udf/PathPatterns.h, IIsoBuilder::SetStandardFolders).
  std::vector<std::string> ExcludePatterns;
  std::vector<std::string> StandardFolders;
  // The label the build was given: the identifiers must hold it. Without,
  // the label the image carries is a note.
  std::optional<std::string> VolumeName;
  std::size_t MaxListed = TVerifyReport::DefaultMaxListed;
};

// Bytes to compare in all, bytes compared so far; set AStop to stop (the
// verification then throws EVerifyStopped).
using TVerifyProgressEvent = std::function<void(std::int64_t ATotal, std::int64_t APosition, bool &AStop)>;

// Throws EVerifyError only when the check cannot run at all (the image or
// the folder cannot be opened); damage and differences are in the report.
TVerifyReport VerifyImage(const std::string &AImage, const std::string &AFolder, const TVerifyOptions &AOptions = {},
                          const TVerifyProgressEvent &AOnProgress = {});
