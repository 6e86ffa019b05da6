// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/NativePath.h"

#include <cstdint>

namespace {

constexpr char16_t EscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at AText[APos], or 0 when it is not one.
std::size_t ValidSequenceLength(const std::string &AText, std::size_t APos)
{
  const auto byte = [&](std::size_t AOffset) { return static_cast<std::uint8_t>(AText[APos + AOffset]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  std::uint32_t code;
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (APos + length > AText.size())
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF)
    return 0;
  return length;
}

bool IsEscapedByte(char16_t AUnit)
{
  return AUnit >= EscapeBase + 0x80 && AUnit <= EscapeBase + 0xFF;
}

} // namespace

QString FromNativePath(const std::string &APath)
{
  QString result;
  result.reserve(static_cast<qsizetype>(APath.size()));
  std::size_t pos = 0;
  while (pos < APath.size()) {
    const std::size_t length = ValidSequenceLength(APath, pos);
    if (length == 0) {
      result.append(QChar(static_cast<char16_t>(EscapeBase + static_cast<std::uint8_t>(APath[pos]))));
      ++pos;
    } else {
      result.append(QString::fromUtf8(APath.data() + pos, static_cast<qsizetype>(length)));
      pos += length;
    }
  }
  return result;
}

std::string ToNativePath(const QString &APath)
{
  std::string result;
  result.reserve(static_cast<std::size_t>(APath.size()));
  qsizetype runStart = 0;
  const auto flushRun = [&](qsizetype AEnd) {
    if (AEnd > runStart)
      result += APath.mid(runStart, AEnd - runStart).toStdString();
  };
  for (qsizetype i = 0; i < APath.size(); ++i) {
    const char16_t unit = APath.at(i).unicode();
    if (IsEscapedByte(unit) && !(i > 0 && APath.at(i - 1).isHighSurrogate())) {
      flushRun(i);
      result += static_cast<char>(unit - EscapeBase);
      runStart = i + 1;
    }
  }
  flushRun(APath.size());
  return result;
}
