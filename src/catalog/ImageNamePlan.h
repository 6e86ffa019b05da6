// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The image every movie of a run gets, decided once before anything is
// built, alike by every worker and every later run, whatever the locale,
// the environment or the time a worker started: a run's names are a
// function of the library and of the records of the images in the output
// folder.
//
// 1. An image standing in the output folder under a name the run's movies
//    can take is the image of the movie its record names (ImageRecord.h),
//    and keeps its name for that movie; two images recording one movie:
//    the first in the byte order of the names.
// 2. An image without a record (an earlier version's, another program's)
//    is adopted by the one movie of the run, without an image of its own,
//    whose folder as the build would write it has exactly the image's tree
//    (names, sizes, modification times). Where several movies have that
//    tree, the contents decide (each compared byte for byte, in the byte
//    order of the folders' paths); where none holds, the image is left to
//    no movie, with a note.
// 3. Every other image there (another movie's, one that cannot be read)
//    keeps its name: no movie takes it, so no image is ever replaced by
//    another movie's; a link at such a name that leads anywhere but to an
//    image of the output folder keeps the name from every movie too.
// 4. Every other movie, in the byte order of its folder's path, takes the
//    first free name of "NAME.iso", "NAME (2).iso", ... (ImageFileName.h),
//    free ignoring letter case, so that a case-blind output folder never
//    joins two images.
//
// The cost is that of reading each image's record (a few kilobytes), each
// record-less image's tree and the trees of the movies that could own one,
// once: O(images + movies), however many movies share a name.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct TImageNameOptions {
  QString OutputPrefix; // as OutputFolderPrefix gives it
  bool SpaceToDot = false;
  // What the build leaves out and adds, so that an image without a record
  // is compared with the tree the build would write.
  QStringList ExcludePatterns;
  std::vector<std::string> StandardFolders;
};

// One image path per movie folder of AMovies, in their order. Reads the
// output folder's listing, the records of the images that bear a name the
// movies can take, and for images without one their trees and those of the
// movies that could own them; file data only where several movies could
// own one. Throws ECatalogError when the output folder exists but cannot
// be listed. What a person should know of a movie (an image that could be
// its own left to no movie) goes to AMovieNotes, one list per movie, when
// given.
QStringList PlanImagePaths(const QStringList &AMovies, const TImageNameOptions &AOptions,
                           std::vector<QStringList> *AMovieNotes = nullptr);

// The image file names (without folder) of AMovies, in their order, as a run
// into an output folder that holds images of other movies under the names
// ATaken gives them (into an empty one, with none taken): rule 4 alone.
// Reads nothing; what a file system that serves the images without writing
// them lists.
QStringList PlanFreeImageNames(const QStringList &AMovies, bool ASpaceToDot, const QStringList &ATaken = {});
