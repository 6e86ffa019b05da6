// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The images that stood in the output folder when a run began, so that an
// image another worker finishes during the run is not built a second time
// by this one (TRunStartImage in image/IsoBuilder.h). Known by device and
// inode: each build puts a new file in place.

#include "image/IsoBuilder.h"

#include <QString>
#include <QStringList>

#include <map>

class TRunStartImages {
public:
  // Notes what stands at each of APaths now.
  void Take(const QStringList &APaths);
  // What stood at APath then; untracked for a path Take was not given.
  TRunStartImage At(const QString &APath) const;

private:
  std::map<QString, TRunStartImage> FImages;
};
