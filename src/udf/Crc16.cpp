// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/Crc16.h"

#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> MakeTable()
{
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[byte] = crc;
  }
  return table;
}

constexpr auto GTable = MakeTable();

} // namespace

std::uint16_t Crc16Itu(const std::uint8_t *AData, std::size_t ALength)
{
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < ALength; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ GTable[((crc >> 8) ^ AData[i]) & 0xFF]);
  return crc;
}
