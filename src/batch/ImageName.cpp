// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageName.h"

#include "batch/BDMVFolderList.h"
#include "batch/BatchError.h"
#include "batch/TextTrim.h"

#include <QSet>

namespace {

// The root folder "/" (and "." or "..", which name no folder of their own)
// give no usable name: such a movie is named after the volume it becomes.
bool IsNameless(const QString &AName)
{
  return AName.isEmpty() || AName == u"." || AName == u"..";
}

} // namespace

QString DeriveImageName(const QString &AMovieFolder, bool ASpaceToDot)
{
  QString name = AMovieFolder.mid(AMovieFolder.lastIndexOf(u'/') + 1);
  if (IsNameless(name))
    return VolumeName;
  name.replace(QStringLiteral("  "), QStringLiteral(" "));
  name.replace(QStringLiteral(". "), QStringLiteral("."));
  name.replace(QStringLiteral(" ."), QStringLiteral("."));
  if (ASpaceToDot)
    name.replace(u' ', u'.');
  return name;
}

QString NumberedImageName(const QString &AName, int ANumber)
{
  if (ANumber <= 1)
    return AName + QStringLiteral(".iso");
  return AName + QStringLiteral(" (%1).iso").arg(ANumber);
}

QStringList BatchImageNames(const TBDMVFolderList &AFolders, bool ASpaceToDot)
{
  QSet<QString> taken;
  QStringList images;
  for (qsizetype i = 0; i < AFolders.Count(); ++i) {
    const QString name = DeriveImageName(AFolders.At(i), ASpaceToDot);
    QString image = NumberedImageName(name, 1);
    for (int number = 2; taken.contains(image); ++number)
      image = NumberedImageName(name, number);
    taken.insert(image);
    images.append(image);
  }
  return images;
}

QString OutputFolderPrefix(const QString &AOutputFolderText)
{
  const QString folder = TrimControl(AOutputFolderText);
  if (folder.isEmpty())
    throw EBatchError("No output folder is given for the images.");
  return folder.endsWith(u'/') ? folder : folder + u'/';
}
