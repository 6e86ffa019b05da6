#pragma once

// Reading the fields of UDF descriptors as they are on the disc, without
// trusting them: every check says what is wrong in words a message can use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace udfcheck {

constexpr std::uint32_t SectorSize = 2048;

inline std::uint16_t Get16(const std::uint8_t *AAt) { return static_cast<std::uint16_t>(AAt[0] | AAt[1] << 8); }
inline std::uint32_t Get32(const std::uint8_t *AAt)
{
  return static_cast<std::uint32_t>(Get16(AAt)) | static_cast<std::uint32_t>(Get16(AAt + 2)) << 16;
}
inline std::uint64_t Get64(const std::uint8_t *AAt)
{
  return static_cast<std::uint64_t>(Get32(AAt)) | static_cast<std::uint64_t>(Get32(AAt + 4)) << 32;
}

// Descriptor tag identifiers (ECMA-167 3/7.2.1, 4/7.2.1).
enum TTagId : std::uint16_t {
  TagPrimaryVolume = 1,
  TagAnchor = 2,
  TagPointer = 3,
  TagImplementationUse = 4,
  TagPartition = 5,
  TagLogicalVolume = 6,
  TagUnallocatedSpace = 7,
  TagTerminating = 8,
  TagIntegrity = 9,
  TagFileSet = 256,
  TagFileIdentifier = 257,
  TagAllocationExtent = 258,
  TagFileEntry = 261,
  TagExtendedFileEntry = 266,
};

// English name of a descriptor kind, for messages.
std::string TagName(std::uint16_t AId);

// What is wrong with the tag of the descriptor at ADescriptor (AAvailable
// bytes readable there): identifier, location, checksum, CRC. Nothing when
// it is sound.
std::optional<std::string> TagProblem(const std::uint8_t *ADescriptor, std::size_t AAvailable, std::uint16_t AId,
                                      std::uint32_t ALocation);

// Bytes the tag's CRC covers, the tag included.
inline std::size_t DescriptorLength(const std::uint8_t *ADescriptor) { return 16u + Get16(ADescriptor + 10); }

// timestamp (ECMA-167 1/7.3) in seconds since 1970, UTC.
std::int64_t TimestampSeconds(const std::uint8_t *AAt);

// OSTA CS0 (compression ID 8 or 16) as UTF-8; nothing for another ID.
std::optional<std::string> Cs0ToUtf8(const std::uint8_t *AAt, std::size_t ALength);

} // namespace udfcheck
