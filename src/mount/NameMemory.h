// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the mount remembers of the names it gave, so that the same library
// mounted again shows every movie under the name it had: one small file
// per library (its folders and naming option) in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state: ostrail/mount-names/). It maps
// movie folders to image names and is replaced whole, never rewritten in
// place: a crash leaves the earlier file or the new one, never a mix.

#include <QString>
#include <QStringList>

#include <map>
#include <string>

using TRememberedNames = std::map<QString, QString>; // movie folder -> image name

class TNameMemory {
public:
  // The file for a library of AFolders whose names are made with ASpaceToDot.
  static std::string PathFor(const QStringList &AFolders, bool ASpaceToDot);

  explicit TNameMemory(std::string APath) : FPath(std::move(APath)) {}
  const std::string &Path() const { return FPath; }

  // Nothing when there is no file yet. Throws naming the file and reason
  // when it cannot be read or is not such a file.
  TRememberedNames Load() const;
  // Temporary file, flushed, renamed over the file, folder flushed. Throws
  // naming the file and the reason.
  void Save(const TRememberedNames &ANames) const;

private:
  std::string FPath;
};
