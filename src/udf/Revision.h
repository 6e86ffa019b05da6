// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace udf {

// What changes from one UDF revision to the next for a read-only image;
// everything else is written the same way for all of them.
struct TRevisionTraits {
  std::uint16_t Number = 0;            // 0x0102 … 0x0250
  std::uint16_t DescriptorVersion = 0; // 2 for ECMA-167 2nd edition (UDF 1.x), 3 after
  const char *NsrIdentifier = "";      // "NSR02" / "NSR03"
  bool ExtendedEntries = false;        // Extended File Entries (UDF 2.00+)
  bool MetadataPartition = false;      // UDF 2.50 keeps all metadata in a metadata partition
};

// Throws std::invalid_argument for an unsupported number.
TRevisionTraits RevisionTraits(int ARevision);

const std::vector<int> &SupportedRevisions();

} // namespace udf
