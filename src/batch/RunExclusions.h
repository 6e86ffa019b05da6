// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a run keeps out of every movie's image. An output folder inside a
// movie folder must not end up in that movie's image, nor make a second run
// image the first run's images, nor change the movie's tree with every image
// it receives: the output folder (whatever else it holds), the part of it
// the run created and every image of the batch, under each name the run may
// give it, are left out.
// Only files that hold a disc image are left out by name, so a movie's own
// file that happens to carry such a name stays in its image.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class TRunExclusions {
public:
  // When the run starts, before any image exists: notes the part of the
  // output folder the run will create and the image paths of AFolders.
  void Start(const QString &AOutputPrefix, const QStringList &AFolders);
  // For the next image: the output folder, the part of it the run created
  // and those image paths
  // (AWritten: the paths rows of the batch wrote) that hold a disc image now.
  std::vector<std::string> Paths(const QStringList &AWritten) const;

private:
  QString FOutputFolder;
  QString FCreatedFolder;
  QStringList FImagePaths;
};
