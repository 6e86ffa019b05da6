// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a movie folder becomes an image file name: one rule for every
// front-end that names images (a batch, a mount), so that they agree.

#include <QString>

#include <cstddef>

// Volume name of every image unless the movie's own is asked for, and the
// name of a movie whose folder has none of its own.
inline const QString VolumeName = QStringLiteral("BDAREA");

// The longest name, in bytes, a file may have on Linux file systems.
inline constexpr std::size_t MaxImageFileNameBytes = 255;
// The longest derived name, in bytes as the file system stores them: room
// is left for " (99999).iso", so every numbered name fits too.
inline constexpr std::size_t MaxImageStemBytes = MaxImageFileNameBytes - 12;

// The folder's own name (after the last '/') with "  " -> " ", ". " -> ".",
// " ." -> "." and, with ASpaceToDot, every " " -> ".", each a single
// left-to-right pass over the result of the one before; then cut between
// characters (never inside a combining sequence) to MaxImageStemBytes.
// Without ".iso".
QString DeriveImageName(const QString &AMovieFolder, bool ASpaceToDot);

// The form in which two image names are one name: letter case ignored, so
// that a copy to a case-blind file system never joins two images.
QString ImageNameKey(const QString &AName);

// The image file name for the ANumber-th movie that derives AName: "AName.iso",
// then "AName (2).iso", "AName (3).iso", ...
QString NumberedImageName(const QString &AName, int ANumber);
