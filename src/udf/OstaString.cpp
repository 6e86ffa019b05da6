// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/OstaString.h"

#include "udf/ByteWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace udf {

namespace {

// "U+1F3AC"
std::string CodePointText(char32_t ACode)
{
  // The buffer is far larger than needed: even a full 32-bit value prints as "U+" and eight hex
  // digits, while %04X pads code points below U+1000 to four digits, as in "U+00E9".
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(ACode));
  return text;
}

} // namespace

std::optional<std::u32string> DecodeUtf8(std::string_view AText)
{
  // Each decoded character uses at least one byte, so the byte count bounds the result's length.
  std::u32string result;
  result.reserve(AText.size());
  std::size_t i = 0;
  while (i < AText.size()) {
    const auto lead = static_cast<unsigned char>(AText[i]);
    int extra;
    char32_t value;
    char32_t minimum;
    // The lead byte gives the count of continuation bytes and the smallest value that form may
    // encode. Continuation bytes (0x80..0xBF) and 0xF8 on fall to the else and fail.
    if (lead < 0x80) {
      extra = 0, value = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // Fails when the last continuation byte, at i + extra, would lie past the end, for example a
    // lone 0xC3 at the end of the text.
    if (i + extra >= AText.size())
      return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(AText[i + k]);
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Leads 0xF4..0xF7 can
    // exceed U+10FFFF.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return std::nullopt;
    result.push_back(value);
    i += extra + 1;
  }
  return result;
}

namespace {

// True when valid UTF-8 text holds a character from U+0100 on: lead bytes
// from 0xC4 on start those.
bool HasWideCharacter(std::string_view AUtf8)
{
  // Continuation bytes are at most 0xBF, so only lead bytes can match. 0xC2 and 0xC3 encode
  // U+0080..U+00FF, and C4 80 is U+0100.
  return std::any_of(AUtf8.begin(), AUtf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
}

} // namespace

std::size_t Cs0Length(std::string_view AUtf8)
{
  // Every byte but the continuation bytes starts a character.
  const auto characters = static_cast<std::size_t>(
      std::count_if(AUtf8.begin(), AUtf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (characters == 0)
    return 0;
  // One compression ID byte, then one or two bytes per character. For example "é" (C3 A9) gives 2,
  // and "Ā" gives 3.
  return 1 + (HasWideCharacter(AUtf8) ? 2 * characters : characters);
}

int CompareAsCs0(std::string_view A, std::string_view B)
{
  const bool wideA = HasWideCharacter(A);
  // The ID byte 8 sorts before 16, so narrow text sorts before any wide text. Within one kind,
  // UTF-8 byte order is code point order.
  if (wideA != HasWideCharacter(B))
    return wideA ? 1 : -1;
  return A.compare(B);
}

void EncodeCs0FromUtf8(std::string_view AUtf8, std::string &AOut)
{
  AOut.clear();
  if (AUtf8.empty())
    return;
  const bool narrow = !HasWideCharacter(AUtf8);
  AOut.reserve(Cs0Length(AUtf8));
  // As in EncodeCs0, the whole text is checked first, so every character uses the same width.
  AOut.push_back(static_cast<char>(narrow ? 8 : 16));
  for (std::size_t i = 0; i < AUtf8.size();) {
    const auto lead = static_cast<unsigned char>(AUtf8[i]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + bytes > AUtf8.size())
      break;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    char32_t c = bytes == 1 ? lead : lead & (0x7F >> bytes);
    for (std::size_t k = 1; k < bytes; ++k)
      c = (c << 6) | (static_cast<unsigned char>(AUtf8[i + k]) & 0x3F);
    i += bytes;
    // Wide output is big-endian: the high byte comes first.
    if (!narrow)
      AOut.push_back(static_cast<char>(c >> 8));
    AOut.push_back(static_cast<char>(c & 0xFF));
  }
}

std::string EncodeCs0(const std::u32string &AText)
{
  if (AText.empty())
    return {};
  bool narrow = true;
  for (char32_t c : AText) {
    // Every character is checked before any output, so a throw leaves nothing half written.
    if (c == 0xFEFF || c == 0xFFFE)
      throw std::invalid_argument("contains U+FEFF or U+FFFE, which UDF names cannot hold");
    if (c > 0xFFFF)
      throw std::invalid_argument("contains " + CodePointText(c) +
                                  ", a character outside the Basic Multilingual Plane, which UDF names cannot hold");
    if (c > 0xFF)
      narrow = false;
  }
  std::string out;
  if (narrow) {
    out.reserve(AText.size() + 1);
    out.push_back(8);
    for (char32_t c : AText)
      out.push_back(static_cast<char>(c));
    return out;
  }
  out.reserve(2 * AText.size() + 1);
  out.push_back(16);
  auto putUnit = [&out](char32_t AUnit) {
    out.push_back(static_cast<char>(AUnit >> 8));
    out.push_back(static_cast<char>(AUnit & 0xFF));
  };
  for (char32_t c : AText)
    putUnit(c);
  return out;
}

namespace {

// Bytes of ACs0 that fit into ACapacity bytes without splitting a character
// (a 16-bit unit, or a surrogate pair).
std::size_t FittingLength(const std::string &ACs0, std::size_t ACapacity)
{
  if (ACs0.size() <= ACapacity)
    return ACs0.size();
  if (ACs0[0] == 8)
    return ACapacity;
  // Keeps the ID byte plus whole 2-byte units. For example, a capacity of 32 gives 1 + 15 * 2 =
  // 31.
  std::size_t length = 1 + ((ACapacity - 1) / 2) * 2;
  // Do not leave a lone high surrogate at the end.
  if (length >= 3) {
    // The last kept unit starts at length - 2, and a high byte of 0xD8..0xDB marks a high
    // surrogate.
    const auto high = static_cast<unsigned char>(ACs0[length - 2]);
    if (high >= 0xD8 && high <= 0xDB)
      length -= 2;
  }
  return length;
}

} // namespace

bool FitsDString(std::size_t AFieldSize, const std::string &ACs0)
{
  // The field's last byte holds the length, so the text gets AFieldSize - 1 bytes.
  return ACs0.size() <= AFieldSize - 1;
}

void PutDString(std::uint8_t *AAt, std::size_t AFieldSize, const std::string &ACs0)
{
  // Zeroing first pads the unused bytes. Empty text leaves the length byte at 0.
  std::memset(AAt, 0, AFieldSize);
  if (ACs0.empty())
    return;
  const std::size_t length = FittingLength(ACs0, AFieldSize - 1);
  std::memcpy(AAt, ACs0.data(), length);
  AAt[AFieldSize - 1] = static_cast<std::uint8_t>(length);
}

void PutCharspec(std::uint8_t *AAt)
{
  // Byte 0, the character set type, stays 0 (CS0), and the name starts at byte 1.
  std::memset(AAt, 0, 64);
  PutBytes(AAt + 1, "OSTA Compressed Unicode");
}

void PutRegId(std::uint8_t *AAt, std::string_view AIdentifier, const std::uint8_t (&ASuffix)[8])
{
  // Byte 0 holds the flags (0). The identifier takes bytes 1..23, cut to 23 bytes, and the suffix
  // takes bytes 24..31.
  std::memset(AAt, 0, 32);
  PutBytes(AAt + 1, AIdentifier.substr(0, 23));
  std::memcpy(AAt + 24, ASuffix, 8);
}

} // namespace udf
