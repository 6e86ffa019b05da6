// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the images of a batch go; how a movie folder becomes an image file
// name is the catalog's rule (catalog/ImageFileName.h).

#include "catalog/ImageFileName.h"

#include <QString>

// The output folder text trimmed of characters of code 32 or below, with one
// '/' appended when it does not end in one. Throws EBatchError when nothing
// is left: images must not land in the file system's root by accident.
QString OutputFolderPrefix(const QString &AOutputFolderText);
