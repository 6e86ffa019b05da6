// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An image's size before it is written: the writer's own scan and layout of
// the movie folder with the options the build will use, writing nothing,
// so the size is the image's to the byte (unless the movie changes, or a
// 3D movie's .ssif fails its proof and is stored in full after all).

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What decides an image's size besides its folder's files.
struct TImageSizeOptions {
  std::vector<std::string> ExcludePatterns;
  std::vector<std::string> StandardFolders;
  std::vector<std::string> ExcludedPaths;
  bool ShareSsif = true;
  bool operator==(const TImageSizeOptions &) const = default;
};

struct TPlannedSize {
  std::int64_t Bytes = -1; // -1: it could not be planned
  QString Error;           // why not
  bool Known() const { return Bytes >= 0; }
};

// Plans the image of AFolder; never throws: a folder that cannot be
// planned gives the reason.
TPlannedSize PlanImageSize(const QString &AFolder, const TImageSizeOptions &AOptions);

// "BD-25": the smallest disc ABytes fit on, "> BD-128" when none is large enough.
QString DiscText(std::int64_t ABytes);
