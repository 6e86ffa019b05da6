// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DiscCapacity.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// User-data capacities of the recordable Blu-ray discs in 2048-byte
// sectors, from the format books: ISO/IEC 30190 for the 25 GB and 50 GB
// BD-R, the BD-R 3.0 / BD-RE 4.0 books for BDXL (100 GB, 128 GB) and the
// BD-R 4.0 book for the 66 GB dual layer. Cross-checked against Wikipedia,
// "Blu-ray Disc recordable" (25,025,314,816 bytes for a single layer,
// 62,500,864 sectors for four layers), and the disc tables of several
// burning tools (50,050,629,632, 100,103,356,416 and 128,001,769,472
// bytes); the 66 GB figure was found in no second table.
constexpr TDisc DiscTable[] = {
    {"BD-25", 12'219'392ULL * 2048},  // 25,025,314,816
    {"BD-50", 24'438'784ULL * 2048},  // 50,050,629,632
    {"BD-66", 32'505'856ULL * 2048},  // 66,571,993,088
    {"BD-100", 48'878'592ULL * 2048}, // 100,103,356,416
    {"BD-128", 62'500'864ULL * 2048}, // 128,001,769,472
};

std::string Lower(const std::string &AText)
{
  std::string lower;
  for (char c : AText)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::optional<std::uint64_t> DiscNamed(const std::string &ALower)
{
  for (const TDisc &disc : DiscTable) {
    std::string name = Lower(disc.Name);
    if (ALower == name || ALower == name.erase(2, 1))
      return disc.Capacity;
  }
  return std::nullopt;
}

std::optional<double> UnitFactor(const std::string &ALower)
{
  struct TUnit {
    const char *Name;
    double Factor;
  };
  static const TUnit units[] = {
      {"", 1},          {"b", 1},
      {"kb", 1e3},      {"mb", 1e6},           {"gb", 1e9},                  {"tb", 1e12},
      {"k", 0x1p10},    {"m", 0x1p20},         {"g", 0x1p30},                {"t", 0x1p40},
      {"kib", 0x1p10},  {"mib", 0x1p20},       {"gib", 0x1p30},              {"tib", 0x1p40},
  };
  for (const TUnit &unit : units)
    if (ALower == unit.Name)
      return unit.Factor;
  return std::nullopt;
}

} // namespace

std::span<const TDisc> Discs()
{
  return DiscTable;
}

const TDisc *SmallestDiscFor(std::uint64_t ASize)
{
  const auto found =
      std::find_if(std::begin(DiscTable), std::end(DiscTable), [ASize](const TDisc &ADisc) { return ASize <= ADisc.Capacity; });
  return found == std::end(DiscTable) ? nullptr : &*found;
}

const TDisc *DiscOfCapacity(std::uint64_t ABytes)
{
  const auto found = std::find_if(std::begin(DiscTable), std::end(DiscTable),
                                  [ABytes](const TDisc &ADisc) { return ABytes == ADisc.Capacity; });
  return found == std::end(DiscTable) ? nullptr : &*found;
}

std::optional<std::uint64_t> ParseSizeLimit(const std::string &AText)
{
  std::string text = Lower(AText);
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
             text.end());
  if (const auto disc = DiscNamed(text))
    return disc;
  const std::size_t unitStart = text.find_first_not_of("0123456789.");
  const std::string number = text.substr(0, unitStart);
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1)
    return std::nullopt;
  const auto factor = UnitFactor(unitStart == std::string::npos ? std::string() : text.substr(unitStart));
  if (!factor)
    return std::nullopt;
  const long double bytes = std::strtold(number.c_str(), nullptr) * static_cast<long double>(*factor);
  // Beyond 2^63 no file can be: no size limit means anything there.
  if (!(bytes >= 1) || bytes > 0x1p63L)
    return std::nullopt;
  return static_cast<std::uint64_t>(std::floor(bytes));
}

std::string SizeLimitForms()
{
  std::string discs;
  for (const TDisc &disc : DiscTable) {
    std::string name = Lower(disc.Name);
    discs += (discs.empty() ? "" : ", ") + name.erase(2, 1);
  }
  return "a size in bytes, with a unit if need be (25GB, 23.3GiB, 700M), or a disc: " + discs;
}
