// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Big-endian fields, as every BDMV structure (index, playlist, clip info)
// has them, for test fixtures that write those files.

#include <cstddef>
#include <cstdint>
#include <string>

class TBytes {
public:
  TBytes &U8(unsigned AValue) { return Put(AValue, 1); }
  TBytes &U16(unsigned AValue) { return Put(AValue, 2); }
  TBytes &U32(std::uint32_t AValue) { return Put(AValue, 4); }
  TBytes &Zeros(std::size_t ACount)
  {
    FData.append(ACount, '\0');
    return *this;
  }
  TBytes &Text(const std::string &AText)
  {
    FData += AText;
    return *this;
  }
  TBytes &Bytes(const TBytes &AOther)
  {
    FData += AOther.FData;
    return *this;
  }
  // A 32-bit (or 16-bit) length followed by the bytes it counts.
  TBytes &Block32(const TBytes &ABody) { return U32(ABody.Size()).Bytes(ABody); }
  TBytes &Block16(const TBytes &ABody) { return U16(ABody.Size()).Bytes(ABody); }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(FData.size()); }
  const std::string &Data() const { return FData; }

private:
  TBytes &Put(std::uint32_t AValue, int ACount)
  {
    for (int i = ACount - 1; i >= 0; --i)
      FData += static_cast<char>(AValue >> (8 * i) & 0xFF);
    return *this;
  }
  std::string FData;
};
