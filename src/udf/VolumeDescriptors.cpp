// SPDX-License-Identifier: GPL-3.0-or-later
// Volume structures: recognition sequence, anchors, the volume descriptor
// sequence and the integrity descriptor (ECMA-167 part 2 and part 3).

#include "udf/ByteWriter.h"
#include "udf/Crc16.h"
#include "udf/Descriptors.h"
#include "udf/OstaString.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace udf {

namespace {

constexpr std::uint16_t TagPrimaryVolume = 1;
constexpr std::uint16_t TagAnchor = 2;
constexpr std::uint16_t TagImplementationUse = 4;
constexpr std::uint16_t TagPartition = 5;
constexpr std::uint16_t TagLogicalVolume = 6;
constexpr std::uint16_t TagUnallocatedSpace = 7;
constexpr std::uint16_t TagTerminating = 8;
constexpr std::uint16_t TagIntegrity = 9;

constexpr std::uint32_t MainSequenceSector = 32;
constexpr std::uint32_t ReserveSequenceSector = 48;
constexpr std::uint32_t SequenceLength = 16 * BlockSize;
constexpr std::uint32_t IntegritySector = 64;

// OS class UNIX, OS identifier Linux (UDF 6.3).
constexpr std::uint8_t OsClass = 4;
constexpr std::uint8_t OsIdentifier = 5;

void PutImplementationId(std::uint8_t *AAt)
{
  const std::uint8_t suffix[8] = {OsClass, OsIdentifier, 0, 0, 0, 0, 0, 0};
  PutRegId(AAt, "*Ostrail", suffix);
}

void PutUdfId(std::uint8_t *AAt, const char *AIdentifier, const TVolumeFacts &AFacts)
{
  const auto revision = AFacts.Revision.Number;
  const std::uint8_t suffix[8] = {static_cast<std::uint8_t>(revision), static_cast<std::uint8_t>(revision >> 8),
                                  OsClass, OsIdentifier, 0, 0, 0, 0};
  PutRegId(AAt, AIdentifier, suffix);
}

void PutExtent(std::uint8_t *AAt, std::uint32_t ALength, std::uint32_t ALocation)
{
  Put32(AAt, ALength);
  Put32(AAt + 4, ALocation);
}

} // namespace

void FinishTag(std::uint8_t *ADescriptor, std::uint16_t AIdentifier, std::uint16_t AVersion,
               std::uint32_t ALocation, std::size_t ALength)
{
  Put16(ADescriptor + 0, AIdentifier);
  Put16(ADescriptor + 2, AVersion);
  ADescriptor[5] = 0;
  Put16(ADescriptor + 6, 1); // tag serial number, the same in every tag of the volume
  Put16(ADescriptor + 8, Crc16Itu(ADescriptor + 16, ALength - 16));
  Put16(ADescriptor + 10, static_cast<std::uint16_t>(ALength - 16));
  Put32(ADescriptor + 12, ALocation);
  std::uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4)
      sum = static_cast<std::uint8_t>(sum + ADescriptor[i]);
  ADescriptor[4] = sum;
}

void PutTimestamp(std::uint8_t *AAt, std::int64_t ASeconds)
{
  const std::time_t seconds = static_cast<std::time_t>(ASeconds);
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts))
    throw std::invalid_argument("time stamp out of range");
  int year = parts.tm_year + 1900;
  if (year < 1 || year > 9999) { // the field holds years 1..9999 only
    year = year < 1 ? 1 : 9999;
    parts.tm_mon = year == 1 ? 0 : 11;
    parts.tm_mday = year == 1 ? 1 : 31;
  }
  Put16(AAt + 0, 0x1000); // type 1 (local time), offset 0: the time is UTC
  Put16(AAt + 2, static_cast<std::uint16_t>(year));
  AAt[4] = static_cast<std::uint8_t>(parts.tm_mon + 1);
  AAt[5] = static_cast<std::uint8_t>(parts.tm_mday);
  AAt[6] = static_cast<std::uint8_t>(parts.tm_hour);
  AAt[7] = static_cast<std::uint8_t>(parts.tm_min);
  AAt[8] = static_cast<std::uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  // Sub-second bytes stay 0: verifiers flag them in 2.50 volumes.
}

// ECMA-167 2/9.1: BEA01, NSR02/NSR03, TEA01.
void EncodeVolumeStructureDescriptor(std::uint8_t *AOut, const char *AIdentifier)
{
  AOut[0] = 0;
  PutBytes(AOut + 1, std::string_view(AIdentifier, 5));
  AOut[6] = 1;
}

// ECMA-167 3/10.2; UDF 2.2.3.
void EncodeAnchor(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  PutExtent(AOut + 16, SequenceLength, MainSequenceSector);
  PutExtent(AOut + 24, SequenceLength, ReserveSequenceSector);
  FinishTag(AOut, TagAnchor, AFacts.Revision.DescriptorVersion, ASector, 512);
}

// ECMA-167 3/10.1; UDF 2.2.2.
void EncodePrimaryVolume(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  Put32(AOut + 16, 1); // volume descriptor sequence number
  Put32(AOut + 20, 0);
  PutDString(AOut + 24, 32, AFacts.ShortLabelCs0);
  Put16(AOut + 56, 1);
  Put16(AOut + 58, 1);
  Put16(AOut + 60, 2); // interchange level: single volume
  Put16(AOut + 62, 3);
  Put32(AOut + 64, 1); // character set list: CS0 only
  Put32(AOut + 68, 1);
  // Volume set identifier: 16 unique hex digits first (UDF 2.2.2.5).
  char serial[17];
  std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(AFacts.VolumeSetSerial));
  std::string volumeSet(1, '\x08');
  volumeSet += serial;
  PutDString(AOut + 72, 128, volumeSet);
  PutCharspec(AOut + 200);
  PutCharspec(AOut + 264);
  const std::uint8_t noSuffix[8] = {};
  PutRegId(AOut + 344, "*Ostrail", noSuffix);
  PutTimestamp(AOut + 376, AFacts.RecordingTime);
  PutImplementationId(AOut + 388);
  FinishTag(AOut, TagPrimaryVolume, AFacts.Revision.DescriptorVersion, ASector, 512);
}

// ECMA-167 3/10.4; UDF 2.2.7 (LV Info).
void EncodeImplementationUseVolume(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  Put32(AOut + 16, 2);
  PutUdfId(AOut + 20, "*UDF LV Info", AFacts);
  PutCharspec(AOut + 52);
  PutDString(AOut + 116, 128, AFacts.LabelCs0);
  PutImplementationId(AOut + 352);
  std::memcpy(AOut + 384, AFacts.ImplementationUse.data(), AFacts.ImplementationUse.size());
  FinishTag(AOut, TagImplementationUse, AFacts.Revision.DescriptorVersion, ASector, 512);
}

// ECMA-167 3/10.5; UDF 2.2.14. One read-only partition, number 0.
void EncodePartition(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  Put32(AOut + 16, 3);
  Put16(AOut + 20, 1); // space allocated
  Put16(AOut + 22, 0); // partition number
  const std::uint8_t noSuffix[8] = {};
  PutRegId(AOut + 24, AFacts.Revision.DescriptorVersion == 2 ? "+NSR02" : "+NSR03", noSuffix);
  Put32(AOut + 184, 1); // access type: read-only
  Put32(AOut + 188, AFacts.PartitionStart);
  Put32(AOut + 192, AFacts.PartitionLength);
  PutImplementationId(AOut + 196);
  FinishTag(AOut, TagPartition, AFacts.Revision.DescriptorVersion, ASector, 512);
}

// ECMA-167 3/10.6 with the partition maps of 3/10.7.2 and UDF 2.2.10.
void EncodeLogicalVolume(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  const bool metadata = AFacts.Revision.MetadataPartition;
  const std::uint32_t mapTableLength = metadata ? 6 + 64 : 6;
  Put32(AOut + 16, 4);
  PutCharspec(AOut + 20);
  PutDString(AOut + 84, 128, AFacts.LabelCs0);
  Put32(AOut + 212, BlockSize);
  const auto revision = AFacts.Revision.Number;
  const std::uint8_t domainSuffix[8] = {static_cast<std::uint8_t>(revision), static_cast<std::uint8_t>(revision >> 8)};
  PutRegId(AOut + 216, "*OSTA UDF Compliant", domainSuffix);
  // Logical volume contents use: where the file set descriptor is.
  Put32(AOut + 248, BlockSize);
  Put32(AOut + 252, 0);
  Put16(AOut + 256, FileStructurePartition(AFacts));
  Put32(AOut + 264, mapTableLength);
  Put32(AOut + 268, metadata ? 2 : 1);
  PutImplementationId(AOut + 272);
  PutExtent(AOut + 432, 4 * BlockSize, IntegritySector);

  std::uint8_t *map = AOut + 440;
  map[0] = 1; // type 1: the physical partition
  map[1] = 6;
  Put16(map + 2, 1);
  Put16(map + 4, 0);
  if (metadata) {
    map += 6;
    map[0] = 2;
    map[1] = 64;
    PutUdfId(map + 4, "*UDF Metadata Partition", AFacts);
    Put16(map + 36, 1);
    Put16(map + 38, 0);
    Put32(map + 40, 0);          // metadata file: physical block 0
    Put32(map + 44, 1);          // mirror file: physical block 1
    Put32(map + 48, 0xFFFFFFFF); // no bitmap on a read-only partition
    Put32(map + 52, 32);         // allocation unit: one BD ECC block
    Put16(map + 56, 32);         // alignment unit
    map[58] = 1;                 // the mirror is a separate copy
  }
  FinishTag(AOut, TagLogicalVolume, AFacts.Revision.DescriptorVersion, ASector, 440 + mapTableLength);
}

// ECMA-167 3/10.8: a mastered image has no free space.
void EncodeUnallocatedSpace(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  Put32(AOut + 16, 5);
  Put32(AOut + 20, 0);
  FinishTag(AOut, TagUnallocatedSpace, AFacts.Revision.DescriptorVersion, ASector, 24);
}

// ECMA-167 3/10.9.
void EncodeTerminating(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ALocation)
{
  FinishTag(AOut, TagTerminating, AFacts.Revision.DescriptorVersion, ALocation, 512);
}

// ECMA-167 3/10.10; UDF 2.2.6. Closed, since the image is complete.
void EncodeLogicalVolumeIntegrity(std::uint8_t *AOut, const TVolumeFacts &AFacts, std::uint32_t ASector)
{
  const bool metadata = AFacts.Revision.MetadataPartition;
  const std::uint32_t partitions = metadata ? 2 : 1;
  constexpr std::uint32_t implementationUseLength = 46;
  PutTimestamp(AOut + 16, AFacts.RecordingTime);
  Put32(AOut + 28, 1); // integrity type: close
  Put64(AOut + 40, AFacts.NextUniqueId);
  Put32(AOut + 72, partitions);
  Put32(AOut + 76, implementationUseLength);
  std::uint8_t *sizes = AOut + 80 + 4 * partitions; // free space table stays 0
  Put32(sizes, AFacts.PartitionLength);
  if (metadata)
    Put32(sizes + 4, AFacts.MetadataLength);
  std::uint8_t *use = AOut + 80 + 8 * partitions;
  PutImplementationId(use);
  Put32(use + 32, AFacts.FileCount);
  Put32(use + 36, AFacts.DirectoryCount);
  Put16(use + 40, AFacts.Revision.Number);
  Put16(use + 42, AFacts.Revision.Number);
  Put16(use + 44, AFacts.Revision.Number);
  FinishTag(AOut, TagIntegrity, AFacts.Revision.DescriptorVersion, ASector,
            80 + 8 * partitions + implementationUseLength);
}

} // namespace udf
