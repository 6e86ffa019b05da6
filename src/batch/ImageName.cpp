// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageName.h"

#include "batch/BatchError.h"
#include "batch/TextTrim.h"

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

QString OutputFolderPrefix(const QString &AOutputFolderText)
{
  const QString folder = TrimControl(AOutputFolderText);
  if (folder.isEmpty())
    throw EBatchError("No output folder is given for the images.");
  return folder.endsWith(u'/') ? folder : folder + u'/';
}
