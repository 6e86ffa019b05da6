// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/VolumeLabel.h"

#include "udf/CombiningMarks.h"
#include "udf/OstaString.h"

#include <algorithm>

namespace udf {

namespace {

constexpr char32_t ZeroWidthJoiner = 0x200D;

bool Holdable(char32_t ACode)
{
  return ACode >= 0x20 && ACode != 0x7F && !(ACode >= 0x80 && ACode < 0xA0) && ACode <= 0xFFFF &&
         ACode != 0xFEFF && ACode != 0xFFFE && !(ACode >= 0xD800 && ACode <= 0xDFFF);
}

// CS0 bytes of the first ACount characters of AText.
std::size_t Cs0Length(const std::u32string &AText, std::size_t ACount)
{
  if (ACount == 0)
    return 0;
  const bool narrow = std::all_of(AText.begin(), AText.begin() + static_cast<std::ptrdiff_t>(ACount),
                                  [](char32_t c) { return c <= 0xFF; });
  return 1 + (narrow ? ACount : 2 * ACount);
}

bool IsCut(const std::u32string &AText, std::size_t AAt)
{
  if (AAt == 0 || AAt >= AText.size())
    return true;
  return !ContinuesCharacter(AText[AAt]) && AText[AAt - 1] != ZeroWidthJoiner;
}

std::u32string DecodeCs0(const std::string &ACs0)
{
  std::u32string text;
  if (ACs0.empty())
    return text;
  if (ACs0[0] == 8) {
    for (std::size_t i = 1; i < ACs0.size(); ++i)
      text.push_back(static_cast<unsigned char>(ACs0[i]));
    return text;
  }
  for (std::size_t i = 1; i + 1 < ACs0.size(); i += 2)
    text.push_back(static_cast<char32_t>(static_cast<unsigned char>(ACs0[i]) << 8 |
                                         static_cast<unsigned char>(ACs0[i + 1])));
  return text;
}

} // namespace

std::u32string HoldableLabel(const std::u32string &AText)
{
  std::u32string kept;
  std::copy_if(AText.begin(), AText.end(), std::back_inserter(kept), Holdable);
  return kept;
}

std::u32string FittingLabel(const std::u32string &AText, std::size_t AFieldSize)
{
  std::size_t count = AText.size();
  while (count > 0 && Cs0Length(AText, count) > AFieldSize - 1)
    --count;
  while (count > 0 && !IsCut(AText, count))
    --count;
  return AText.substr(0, count);
}

std::string FittingLabelCs0(const std::string &ALabelCs0, std::size_t AFieldSize)
{
  if (FitsDString(AFieldSize, ALabelCs0))
    return ALabelCs0;
  return EncodeCs0(FittingLabel(DecodeCs0(ALabelCs0), AFieldSize));
}

std::string ShortVolumeLabel(const std::string &AText)
{
  const auto decoded = DecodeUtf8(AText);
  if (!decoded)
    return {};
  return EncodeUtf8(FittingLabel(*decoded, VolumeIdentifierSize));
}

std::string EncodeUtf8(const std::u32string &AText)
{
  std::string out;
  for (char32_t c : AText) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

} // namespace udf
