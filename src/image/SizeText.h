// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// "1320702443 bytes (1.23 GiB)": the exact count for whoever compares it
// with a listing, and a rounded figure in 1024-based units to read.
std::string SizeText(std::uint64_t ABytes);
