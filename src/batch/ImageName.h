// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a movie folder becomes an image file name, and where the images go.

#include <QString>
#include <QStringList>

class TBDMVFolderList;

// Volume name of every image.
inline const QString VolumeName = QStringLiteral("BDAREA");

// The folder's own name (after the last '/') with "  " -> " ", ". " -> ".",
// " ." -> "." and, with ASpaceToDot, every " " -> ".", each a single
// left-to-right pass over the result of the one before. Without ".iso".
QString DeriveImageName(const QString &AMovieFolder, bool ASpaceToDot);

// The image file name for the ANumber-th movie that derives AName: "AName.iso",
// then "AName (2).iso", "AName (3).iso", ...
QString NumberedImageName(const QString &AName, int ANumber);

// The image file name of every movie of a batch's list, in its order, as a
// run into an empty output folder gives them: names taken by an earlier
// movie are numbered, letter case counting.
QStringList BatchImageNames(const TBDMVFolderList &AFolders, bool ASpaceToDot);

// The output folder text trimmed of characters of code 32 or below, with one
// '/' appended when it does not end in one. Throws EBatchError when nothing
// is left: images must not land in the file system's root by accident.
QString OutputFolderPrefix(const QString &AOutputFolderText);
