// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// OSTA Compressed Unicode (UDF 2.1.1): the CS0 encoding of every name and
// label in the image, plus the fixed-size string fields built from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace udf {

// Strict UTF-8 decoding: overlong forms, surrogates and values beyond
// U+10FFFF are invalid. Returns nothing for invalid input.
std::optional<std::u32string> DecodeUtf8(std::string_view AText);

// Compression ID 8 (one byte per character) when every character is at most
// U+00FF, else ID 16 (big-endian UTF-16). The first byte of the result is the
// compression ID; empty text gives "". Throws std::invalid_argument for
// U+FEFF and U+FFFE, which CS0 forbids, and for characters beyond the Basic
// Multilingual Plane: UDF 2.50 names hold 16-bit characters only, and the
// surrogate pairs that would carry them are found by name by no Blu-ray
// player's file system (libudfread compares them as two characters).
std::string EncodeCs0(const std::u32string &AText);

// The length of EncodeCs0 of AUtf8, which must be valid UTF-8 of
// characters CS0 can hold; counted without decoding or allocating.
std::size_t Cs0Length(std::string_view AUtf8);

// EncodeCs0 of AUtf8, which must be valid UTF-8 of characters CS0 can hold
// (text EncodeCs0 took before), into AOut: no decoding into UTF-32 first.
void EncodeCs0FromUtf8(std::string_view AUtf8, std::string &AOut);

// How EncodeCs0 of A and of B compare as std::string compares them (<0, 0,
// >0), for valid UTF-8 of characters CS0 can hold, without encoding either:
// text of characters up to U+00FF (compression ID 8) comes before other text
// (ID 16), and within each kind characters compare by code point, as UTF-8
// bytes do.
int CompareAsCs0(std::string_view A, std::string_view B);

// Longest a File Identifier may be, compression ID included (L_FI is one byte).
constexpr std::size_t MaxFileIdentifierLength = 255;

// dstring (ECMA-167 1/7.2.12): the compressed text in bytes 0..n-2, its used
// length in byte n-1. Text that does not fit is cut at a character boundary.
void PutDString(std::uint8_t *AAt, std::size_t AFieldSize, const std::string &ACs0);

// True when ACs0 fits a dstring of AFieldSize bytes uncut.
bool FitsDString(std::size_t AFieldSize, const std::string &ACs0);

// charspec CS0 "OSTA Compressed Unicode" (UDF 2.1.2), 64 bytes.
void PutCharspec(std::uint8_t *AAt);

// Entity identifier (ECMA-167 1/7.4, UDF 2.1.5): flags 0, the identifier,
// and the 8-byte suffix as given.
void PutRegId(std::uint8_t *AAt, std::string_view AIdentifier, const std::uint8_t (&ASuffix)[8]);

} // namespace udf
