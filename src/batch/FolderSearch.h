// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search for movie folders: every folder at or below AFolder that holds
// an entry named BDMV (ASCII letter case ignored) is appended to the list
// unless listed already. Each folder's entries are walked in one fixed
// order, their names compared upper-cased (as NTFS lists them), and a movie
// folder is not searched further once its BDMV entry is met, so the same
// tree gives the same list on every file system. Folders that cannot be
// listed add nothing; hidden entries (names starting with '.') are passed
// over; links are followed, but one search enters each folder (device and
// inode) at most once, however many links and mounts lead to it, so every
// search ends. The kernel's pseudo file systems (proc, sysfs, cgroup, ...:
// told by their file system type) are never entered: their link graphs are
// endless and they hold no movies. Paths of PATH_MAX bytes or more are not
// followed. Does not sort.

#include "batch/BDMVFolderList.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>

// How a caller follows and ends a search that may take long (`/`).
struct TFolderSearchControl {
  // Checked before every folder and entry: once true the search returns at
  // once with what it has found so far.
  const std::atomic<bool> *Stop = nullptr;
  // Called for every folder the search enters, with the number of movie
  // folders the list holds then; on the searching thread.
  std::function<void(const QString &AFolder, qsizetype AFound)> OnFolder;
  // A file system never entered: one that serves what the search finds
  // must not search itself.
  std::optional<dev_t> SkippedDevice;
};

void SearchBDMVFolders(TBDMVFolderList &AList, const QString &AFolder,
                       const TFolderSearchControl &AControl = {});

// The list entry for a folder that holds BDMV: AFolder with one trailing '/'
// removed, except that the root folder stays "/" rather than become empty.
QString MovieFolderPath(const QString &AFolder);

