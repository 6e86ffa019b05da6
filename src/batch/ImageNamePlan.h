// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The image every movie of a run gets, decided once before anything is
// built, alike by every worker and every later run, whatever the locale,
// the environment or the time a worker started:
//
// 1. An image standing in the output folder under a name the run's movies
//    can take stays with the movie it holds, told by its tree alone
//    (verify/ImageTree.h): the movie folder as the build would write it
//    now, or else an earlier image of that movie (most of its files and
//    bytes the same). Images are taken in the byte order of their names,
//    movies in the byte order of their folders' paths.
// 2. A disc image there that holds no movie of the run (another run's
//    movie, or one that cannot be read) keeps its name: no movie takes it.
// 3. Every other movie, in the byte order of its folder's path, takes the
//    first free name of "NAME.iso", "NAME (2).iso", ... (ImageName.h), free
//    ignoring letter case, so that a case-blind output folder never joins
//    two images.
//
// So a library that grows, a movie renamed into another place of the sort
// order or a second worker started later never moves an image to another
// movie, and no image is ever replaced by another movie's.

#include <QString>
#include <QStringList>

struct TImageNameOptions {
  QString OutputPrefix; // as OutputFolderPrefix gives it
  bool SpaceToDot = false;
  // What the build leaves out and adds, so that an image is compared with
  // the tree the build would write.
  QStringList ExcludePatterns;
  bool CompleteBDMV = false;
};

// One image path per movie folder of AMovies, in their order. Reads the
// output folder's listing, the metadata of the images that bear a name the
// movies can take, and the trees of those movies; no file data. Throws
// EBatchError when the output folder exists but cannot be listed.
QStringList PlanImagePaths(const QStringList &AMovies, const TImageNameOptions &AOptions);

// The image file names (without folder) of AMovies, in their order, as a run
// into an empty output folder gives them: rule 3 alone. Reads nothing; what
// a file system that serves the images without writing them lists.
QStringList PlanFreeImageNames(const QStringList &AMovies, bool ASpaceToDot);
