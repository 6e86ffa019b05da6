// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The volume label as UDF keeps it: whole in the logical volume identifier
// (128-byte dstring: 126 bytes of CS0), and as much as fits in the 32-byte
// identifiers readers also show (the primary volume's and the file set's).

#include <cstddef>
#include <string>

namespace udf {

constexpr std::size_t LogicalVolumeIdentifierSize = 128;
constexpr std::size_t VolumeIdentifierSize = 32;

// AText without what a label cannot hold: characters beyond the Basic
// Multilingual Plane, U+FEFF, U+FFFE and control characters.
std::u32string HoldableLabel(const std::u32string &AText);

// The longest start of AText whose CS0 fits a dstring of AFieldSize bytes,
// ending where a reader sees a character end (never before a combining mark
// or joiner that belongs to the last character kept).
std::u32string FittingLabel(const std::u32string &AText, std::size_t AFieldSize);

// The CS0 label cut for a dstring of AFieldSize bytes as FittingLabel cuts it.
std::string FittingLabelCs0(const std::string &ALabelCs0, std::size_t AFieldSize);

// What the 32-byte identifiers hold of the UTF-8 label AText, in UTF-8;
// AText itself when it fits, empty when AText is not valid UTF-8.
std::string ShortVolumeLabel(const std::string &AText);

// UTF-8 of AText (characters assumed valid).
std::string EncodeUtf8(const std::u32string &AText);

} // namespace udf
