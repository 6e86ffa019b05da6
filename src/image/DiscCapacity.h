// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The recordable Blu-ray discs an image may be burnt to, and the size
// limits a user gives: a disc's name or a number of bytes with a unit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct TDisc {
  const char *Name; // "BD-25"
  std::uint64_t Capacity; // bytes of user data, every sector of 2048 bytes
};

// Smallest first.
std::span<const TDisc> Discs();

// The smallest disc an image of ASize bytes fits on whole; nullptr when
// it fits on none.
const TDisc *SmallestDiscFor(std::uint64_t ASize);

// The disc whose capacity is exactly ABytes; nullptr for any other size.
const TDisc *DiscOfCapacity(std::uint64_t ABytes);

// A size limit as a person writes it: a disc ("bd25", "BD-50", letter case
// and the dash aside), or a positive number of bytes with an optional unit:
// B; kB, MB, GB, TB (powers of 1000); K, M, G, T or KiB, MiB, GiB, TiB
// (powers of 1024), letter case aside ("25GB", "23.3GiB", "4096"). A
// fraction of a byte is dropped. Nothing for any other text.
std::optional<std::uint64_t> ParseSizeLimit(const std::string &AText);

// What a size limit may be, for a message about a text ParseSizeLimit refused.
std::string SizeLimitForms();
