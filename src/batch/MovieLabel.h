// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The label of a movie's image when it is named after its disc.

#include <QString>

// The disc title (DiscTitle), else the movie folder's name after the clean-up
// the image name gets (DeriveImageName with ASpaceToDot; read as Latin-1
// when it is not UTF-8), else VolumeName;
// characters a UDF label cannot hold are left out, and the rest is cut at a
// character boundary to the 126 bytes the logical volume identifier holds.
QString MovieVolumeLabel(const QString &AMovieFolder, bool ASpaceToDot);

// AText without the characters a UDF label cannot hold, cut to fit the
// logical volume identifier.
QString UdfLabelText(const QString &AText);
