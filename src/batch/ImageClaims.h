// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which image files the rows of the batch list have written. Two rows can
// derive the same image path (equal folder names in different places, names
// that the replacements make equal, or names that differ only in case on a
// case-blind output folder); the later row must not overwrite the earlier
// row's image, so it gets the first free " (2)", " (3)", ... variant. Images
// are known by device and inode, which sees through case folding, links and
// different spellings of the output folder. The claims last as long as the
// rows' done marks: a rerun that skips finished rows still protects their
// images, and a list change (which clears all marks) clears them.

#include <QString>

#include <map>
#include <sys/types.h>
#include <utility>

class TImageClaims {
public:
  QString ImagePathFor(const QString &APrefix, const QString &AName, int ARow) const;
  // Records the file at AImagePath, if there is one, as written by ARow.
  void Claim(const QString &AImagePath, int ARow);
  void Clear() { FImages.clear(); }

private:
  bool IsClaimedByOtherRow(const QString &AImagePath, int ARow) const;

  std::map<std::pair<dev_t, ino_t>, int> FImages;
};
