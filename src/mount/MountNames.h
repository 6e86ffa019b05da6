// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the mount names the images of the movies it finds: the batch's own
// rule (src/catalog), reached from here alone, so that the mount and `batch`
// name an unchanged library alike and a change of that rule reaches both.

#include <QString>
#include <QStringList>

// Image file names for AMovies (movie folders, in their order) that take
// none of ATaken: what a batch run gives them in an output folder that
// holds images under the names ATaken (letter case ignored), and with
// nothing taken what it gives them in an empty output folder.
QStringList NameMoviesBeside(const QStringList &AMovies, const QStringList &ATaken, bool ASpaceToDot);

// The form in which two image names are the same name (letter case ignored,
// as the batch takes them, so that a case-blind copy never joins two images).
QString ImageNameKey(const QString &AName);
