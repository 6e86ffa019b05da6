// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What players will make of a movie's copy protection, looked at before its
// image is built: an AACS folder beside streams already decrypted makes
// players and libbluray treat the disc as encrypted (and fail without keys);
// streams still encrypted play nowhere without keys. Both are warnings: the
// image is made all the same.

#include "udf/PathPatterns.h"

#include <QString>
#include <QStringList>

// Aligned units (6144 bytes, 32 source packets) of each stream looked at:
// an encrypted stream shows it in every unit, so the first few decide.
inline constexpr int AacsUnitsChecked = 4;

// The warnings for the movie at AMovieFolder, none for a clean movie. What
// ALeftOut leaves out of the image (an AACS folder, a stream) is not looked at.
QStringList AacsWarnings(const QString &AMovieFolder, const udf::TPathPatterns &ALeftOut);

// True when a stream file's first aligned units carry copy-permission bits
// (the top two bits of a source packet's 4-byte header; decryption clears
// them). Only units whose first packet is a transport packet count, so a file
// that is no stream is not called encrypted. False when it cannot be read.
bool IsEncryptedStream(const std::string &APath);
