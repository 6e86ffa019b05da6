// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search for movie folders: every folder at or below AFolder that holds
// an entry named BDMV (ASCII letter case ignored) is appended to the list
// unless listed already. Each folder's entries are walked in one fixed
// order, their names compared upper-cased (as NTFS lists them), and a movie
// folder is not searched further once its BDMV entry is met, so the same
// tree gives the same list on every file system. Folders that cannot be listed add nothing; hidden
// entries (names starting with '.') are passed over; links are followed,
// but a folder already open on the way down is not entered again, so link
// cycles end. Paths of PATH_MAX bytes or more are not followed. Does not sort.

#include "batch/BDMVFolderList.h"

#include <QString>

void SearchBDMVFolders(TBDMVFolderList &AList, const QString &AFolder);

// The list entry for a folder that holds BDMV: AFolder with one trailing '/'
// removed, except that the root folder stays "/" rather than become empty.
QString MovieFolderPath(const QString &AFolder);
