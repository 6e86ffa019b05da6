// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-ITU-T as ECMA-167 3/7.2.6 uses it for descriptor tags: polynomial
// 0x1021, initial value 0, MSB first, no final XOR. CRC("123456789") = 0x31C3.
std::uint16_t Crc16Itu(const std::uint8_t *AData, std::size_t ALength);
