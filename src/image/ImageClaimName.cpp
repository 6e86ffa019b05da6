// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImageClaimName.h"

#include "image/TemporaryImageFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *ClaimMarker = ".ostrail-claim";
constexpr int AsideRandomLength = ClaimAsideRandomLength;

// Two images whose long names share their first 200 bytes must not share a
// claim: a cut name carries a hash of the whole one.
std::string ShortenedForClaim(const std::string &AName)
{
  const std::size_t room = NAME_MAX - 1 - std::strlen(ClaimMarker) - 1 - AsideRandomLength;
  if (AName.size() <= room)
    return AName;
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : AName)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  std::size_t length = room - 17;
  while (length > 0 && (static_cast<unsigned char>(AName[length]) & 0xC0) == 0x80)
    --length;
  return AName.substr(0, length) + "~" + text;
}

} // namespace

std::string ClaimFileName(const std::string &AImageName)
{
  // GCC 12 at -O3 warns that the "." inserted before the inlined substring
  // may overlap it (-Wrestrict), which it cannot: a known false positive of
  // libstdc++'s operator+(const char *, std::string &&).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return "." + ShortenedForClaim(AImageName) + ClaimMarker;
#pragma GCC diagnostic pop
}

bool IsClaimFileName(const std::string &AName)
{
  const std::size_t marker = std::strlen(ClaimMarker);
  if (AName.size() < 2 + marker || AName[0] != '.')
    return false;
  if (AName.compare(AName.size() - marker, marker, ClaimMarker) == 0)
    return true;
  // Moved aside during a takeover: the marker, '-' and a random suffix.
  const std::size_t aside = marker + 1 + AsideRandomLength;
  if (AName.size() < 2 + aside || AName.compare(AName.size() - aside, marker + 1, std::string(ClaimMarker) + "-") != 0)
    return false;
  return std::all_of(AName.end() - AsideRandomLength, AName.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool IsImageWorkFileName(const std::string &AName)
{
  return IsTemporaryImageName(AName) || IsClaimFileName(AName);
}
