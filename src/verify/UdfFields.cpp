// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/UdfFields.h"

#include "udf/Crc16.h"

#include <chrono>

namespace udfcheck {

std::string TagName(std::uint16_t AId)
{
  switch (AId) {
  case TagPrimaryVolume: return "Primary Volume Descriptor";
  case TagAnchor: return "Anchor Volume Descriptor Pointer";
  case TagPointer: return "Volume Descriptor Pointer";
  case TagImplementationUse: return "Implementation Use Volume Descriptor";
  case TagPartition: return "Partition Descriptor";
  case TagLogicalVolume: return "Logical Volume Descriptor";
  case TagUnallocatedSpace: return "Unallocated Space Descriptor";
  case TagTerminating: return "Terminating Descriptor";
  case TagIntegrity: return "Logical Volume Integrity Descriptor";
  case TagFileSet: return "File Set Descriptor";
  case TagFileIdentifier: return "File Identifier Descriptor";
  case TagAllocationExtent: return "Allocation Extent Descriptor";
  case TagFileEntry: return "File Entry";
  case TagExtendedFileEntry: return "Extended File Entry";
  default: return "descriptor " + std::to_string(AId);
  }
}

std::optional<std::string> TagProblem(const std::uint8_t *ADescriptor, std::size_t AAvailable, std::uint16_t AId,
                                      std::uint32_t ALocation)
{
  if (AAvailable < 16)
    return "cut short";
  const std::uint16_t id = Get16(ADescriptor);
  if (id != AId)
    return id == 0 ? "missing (no descriptor there)" : "a " + TagName(id) + " stands where one was expected";
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4)
      sum += ADescriptor[i];
  if ((sum & 0xFF) != ADescriptor[4])
    return "tag checksum wrong";
  const std::size_t length = DescriptorLength(ADescriptor);
  if (length > AAvailable)
    return "CRC length " + std::to_string(length - 16) + " runs past the descriptor's space";
  if (Crc16Itu(ADescriptor + 16, length - 16) != Get16(ADescriptor + 8))
    return "CRC wrong";
  if (Get32(ADescriptor + 12) != ALocation)
    return "tag location " + std::to_string(Get32(ADescriptor + 12)) + " instead of " + std::to_string(ALocation);
  return std::nullopt;
}

std::int64_t TimestampSeconds(const std::uint8_t *AAt)
{
  using namespace std::chrono;
  const std::uint16_t typeAndZone = Get16(AAt);
  int zone = typeAndZone & 0x0FFF;
  if (zone & 0x0800)
    zone -= 0x1000;
  const auto year = static_cast<std::int16_t>(Get16(AAt + 2));
  const sys_days day{std::chrono::year{year} / month{AAt[4]} / std::chrono::day{AAt[5]}};
  std::int64_t seconds = day.time_since_epoch().count() * 86400LL + AAt[6] * 3600LL + AAt[7] * 60LL + AAt[8];
  // Type 1 is local time at the given offset; -2047 means no offset known.
  if ((typeAndZone >> 12) == 1 && zone != -2047)
    seconds -= zone * 60LL;
  return seconds;
}

namespace {

void AppendUtf8(std::string &AOut, std::uint32_t ACode)
{
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | ACode >> 6);
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xE0 | ACode >> 12);
    AOut += static_cast<char>(0x80 | (ACode >> 6 & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

} // namespace

std::optional<std::string> Cs0ToUtf8(const std::uint8_t *AAt, std::size_t ALength)
{
  if (ALength == 0)
    return std::string();
  std::string text;
  if (AAt[0] == 8) {
    for (std::size_t i = 1; i < ALength; ++i)
      AppendUtf8(text, AAt[i]);
    return text;
  }
  if (AAt[0] == 16) {
    for (std::size_t i = 1; i + 1 < ALength; i += 2)
      AppendUtf8(text, static_cast<std::uint32_t>(AAt[i] << 8 | AAt[i + 1]));
    return text;
  }
  return std::nullopt;
}

} // namespace udfcheck
