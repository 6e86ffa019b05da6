// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an image of a folder must hold, found by the very scan the image
// writer uses: links followed, special files and the excluded paths (the
// run's own images and output folder, a temporary image, any file named as
// this program names its temporary images) left out, and a
// folder holding nothing else left out too. The check thus leaves out
// exactly what the build left out.

#include "udf/SourceTree.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct TSourceEntry {
  bool IsDirectory = false;
  std::uint64_t Size = 0;
  std::int64_t ModificationTime = 0; // whole seconds, as the image records it
  std::string SourcePath;            // where the bytes are
};

// Keyed by the path below the folder, '/'-separated, no leading '/'.
using TSourceEntries = std::map<std::string, TSourceEntry>;

// Throws EUdfError when the folder cannot be scanned or holds what no
// image can (the scan's own message).
// AExcludePatterns and AStandardFolders: what the build left out by pattern
// and the folders it added to the image alone.
TSourceEntries ScanSourceEntries(const std::string &AFolder, const std::vector<std::string> &AExcludedPaths,
                                 const std::vector<std::string> &AExcludePatterns = {},
                                 const std::vector<std::string> &AStandardFolders = {});
// The same with the excluded files already known by device and inode, for
// many folders scanned against one set.
TSourceEntries ScanSourceEntries(const std::string &AFolder, const std::set<udf::TFileIdentity> &AExcluded,
                                 const std::vector<std::string> &AExcludePatterns,
                                 const std::vector<std::string> &AStandardFolders);
// The identities of the paths that exist.
std::set<udf::TFileIdentity> FileIdentities(const std::vector<std::string> &APaths);
