// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What `ostrail-cli mount` serves and how: the options that decide each
// image's bytes are those of `ostrail-cli image`, the names those of a batch.

#include "image/IsoBuilder.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TMountOptions {
  QStringList Folders;     // absolute, searched for movie folders
  std::string MountPoint;  // absolute
  TUDFRevision Revision = TUDFRevision::udfRev250;
  std::string VolumeName = "BDAREA"; // "auto": each movie's own label
  std::vector<std::string> ExcludePatterns;
  bool ShareSsif = true;
  bool SpaceToDot = false;
  bool Foreground = false;
  bool AllowOther = false;
  std::optional<std::uint64_t> MaxSize; // a larger image is not served
};
