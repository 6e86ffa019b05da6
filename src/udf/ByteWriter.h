// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// Little-endian stores into a descriptor buffer (ECMA-167 1/7.1: every
// multi-byte number in UDF is little-endian).
namespace udf {

inline void Put8(std::uint8_t *AAt, std::uint8_t AValue) { *AAt = AValue; }

inline void Put16(std::uint8_t *AAt, std::uint16_t AValue)
{
  AAt[0] = static_cast<std::uint8_t>(AValue);
  AAt[1] = static_cast<std::uint8_t>(AValue >> 8);
}

inline void Put32(std::uint8_t *AAt, std::uint32_t AValue)
{
  for (int i = 0; i < 4; ++i)
    AAt[i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

inline void Put64(std::uint8_t *AAt, std::uint64_t AValue)
{
  for (int i = 0; i < 8; ++i)
    AAt[i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

inline void PutBytes(std::uint8_t *AAt, std::string_view ABytes)
{
  std::memcpy(AAt, ABytes.data(), ABytes.size());
}

} // namespace udf
