// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageName.h"

#include "batch/BatchError.h"
#include "batch/TextTrim.h"

QString OutputFolderPrefix(const QString &AOutputFolderText)
{
  const QString folder = TrimControl(AOutputFolderText);
  if (folder.isEmpty())
    throw EBatchError("No output folder is given for the images.");
  return folder.endsWith(u'/') ? folder : folder + u'/';
}
