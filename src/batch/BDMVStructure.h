// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The standard folder set of a Blu-ray movie folder, and its completion.

#include <QString>

#include <array>
#include <string>
#include <vector>

// Relative to the movie folder; each parent precedes its children.
inline constexpr std::array<const char *, 15> BDMVSubFolders = {
    "/BDMV",
    "/BDMV/AUXDATA",
    "/BDMV/BACKUP",
    "/BDMV/BACKUP/BDJO",
    "/BDMV/BACKUP/CLIPINF",
    "/BDMV/BACKUP/JAR",
    "/BDMV/BACKUP/PLAYLIST",
    "/BDMV/BDJO",
    "/BDMV/CLIPINF",
    "/BDMV/JAR",
    "/BDMV/META",
    "/BDMV/PLAYLIST",
    "/BDMV/STREAM",
    "/CERTIFICATE",
    "/CERTIFICATE/BACKUP",
};

// Names are matched ignoring the letter case of ASCII letters at every level,
// as on the case-blind file systems Blu-ray folders come from: a movie whose
// folder is 'bdmv/Stream' has 'BDMV/STREAM' and gets no second, empty one.

// The folders an image gets, empty, where its movie folder lacks them: the
// whole set with BDMV completion on, none without. The build and a later
// verification of its image must agree on them.
std::vector<std::string> StandardImageFolders(bool ACompleteBDMV);

// True when every folder of the set exists as a directory (links followed).
bool IsBDMVStructureComplete(const QString &AMovieFolder);

// Creates the missing folders of the set, silently leaving out what cannot be
// created (a file of that name in the way). Never creates the movie folder
// itself: a movie deleted after it was listed must fail its build, not come
// back as an image of empty folders.
void ForceBDMVStructure(const QString &AMovieFolder);

// The folder at ARelative ("/BDMV/META/DL") below the movie folder, each
// step found in any letter case as above; empty when there is none.
QString FindBDMVFolder(const QString &AMovieFolder, const char *ARelative);

// Why imaging AFolder gives no disc a player takes: it holds no BDMV, or it
// is the BDMV folder itself (its parent is the movie folder); empty for a
// movie folder, and for a path that is no folder (the build says so).
QString MovieFolderWarning(const QString &AFolder);
