// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Paths travel through the batch as QString (for the grid, the collation and
// the name rules) but the file system hands out bytes, and Linux names need
// not be valid UTF-8. Decoding maps every byte that is not part of valid
// UTF-8 to a lone surrogate U+DC80..U+DCFF and encoding maps it back, so a
// path survives the round trip byte for byte and such movies are neither
// dropped nor imaged from the wrong folder.

#include <QString>

#include <string>

QString FromNativePath(const std::string &APath);
std::string ToNativePath(const QString &APath);
