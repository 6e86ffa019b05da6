// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/RunExclusions.h"

#include "batch/FolderSearch.h"
#include "batch/ImageName.h"
#include "batch/NativePath.h"
#include "image/ExistingImage.h"
#include "image/ImagePath.h"

#include <QHash>
#include <QSet>

void TRunExclusions::Start(const QString &AOutputPrefix, const QStringList &AFolders)
{
  FOutputFolder = MovieFolderPath(AOutputPrefix);
  FCreatedFolder = FromNativePath(OutermostMissingFolder(ToNativePath(AOutputPrefix)));
  // Names as either space-to-dot setting gives them (it may change during
  // a run), numbered as far as the rows sharing a name (letter case aside,
  // for a case-blind output folder) could take them.
  QSet<QString> paths;
  for (bool spaceToDot : {false, true}) {
    QHash<QString, int> sharing;
    for (const QString &folder : AFolders)
      ++sharing[ImageNameKey(DeriveImageName(folder, spaceToDot))];
    for (const QString &folder : AFolders) {
      const QString name = DeriveImageName(folder, spaceToDot);
      for (int number = 1; number <= sharing.value(ImageNameKey(name)); ++number)
        paths.insert(AOutputPrefix + NumberedImageName(name, number));
    }
  }
  FImagePaths = QStringList(paths.begin(), paths.end());
}

std::vector<std::string> TRunExclusions::Paths(const QStringList &AWritten) const
{
  std::vector<std::string> result{ToNativePath(FOutputFolder)};
  if (!FCreatedFolder.isEmpty())
    result.push_back(ToNativePath(FCreatedFolder));
  QSet<QString> candidates(FImagePaths.begin(), FImagePaths.end());
  candidates.unite(QSet<QString>(AWritten.begin(), AWritten.end()));
  for (const QString &path : candidates) {
    const std::string native = ToNativePath(path);
    if (HoldsDiscImage(native))
      result.push_back(native);
  }
  return result;
}
