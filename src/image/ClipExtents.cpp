// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ClipExtents.h"

#include "udf/UniqueFd.h"

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <array>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a clip information file keeps the address of its ExtensionData,
// and the size of the ExtensionData header and of each entry in it.
constexpr std::uint64_t ExtensionAddressAt = 24;
constexpr std::uint64_t ExtensionHeaderSize = 12;
constexpr std::uint64_t EntrySize = 12;
// An extent start table: its length, its count, then 4 bytes a point.
constexpr std::uint64_t TableHeaderSize = 8;
constexpr std::uint16_t ExtentTableId1 = 2;
constexpr std::uint16_t ExtentTableId2 = 4;

class TClipFile {
public:
  explicit TClipFile(const std::string &APath) : FFd(open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
  {
    struct stat info;
    if (FFd.Get() >= 0 && fstat(FFd.Get(), &info) == 0 && S_ISREG(info.st_mode))
      FSize = static_cast<std::uint64_t>(info.st_size);
  }
  TClipFile(const TClipFile &) = delete;
  TClipFile &operator=(const TClipFile &) = delete;

  std::uint64_t Size() const { return FSize; }
  // The big-endian number of ABytes bytes at AOffset; none past the end.
  std::optional<std::uint32_t> Number(std::uint64_t AOffset, unsigned ABytes) const
  {
    std::array<unsigned char, 4> bytes{};
    if (AOffset + ABytes > FSize ||
        pread(FFd.Get(), bytes.data(), ABytes, static_cast<off_t>(AOffset)) != static_cast<ssize_t>(ABytes))
      return std::nullopt;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < ABytes; ++i)
      value = value << 8 | bytes[i];
    return value;
  }

private:
  TUniqueFd FFd;
  std::uint64_t FSize = 0;
};

} // namespace

// An extent start table counts more points than its ExtensionData entry or
// its own length leaves room for, as libbluray would read it; entries
// libbluray would not reach are no concern.
bool ClipExtentTablesFit(const std::string &AClpiPath)
{
  const TClipFile file(AClpiPath);
  const auto extension = file.Number(ExtensionAddressAt, 4);
  if (!extension || *extension == 0)
    return true;
  const auto entries = file.Number(*extension + ExtensionHeaderSize - 1, 1);
  if (!entries)
    return true;
  for (std::uint64_t n = 0; n < *entries; ++n) {
    const std::uint64_t entry = *extension + ExtensionHeaderSize + n * EntrySize;
    const auto id1 = file.Number(entry, 2);
    const auto id2 = file.Number(entry + 2, 2);
    const auto start = file.Number(entry + 4, 4);
    const auto length = file.Number(entry + 8, 4);
    if (!id1 || !id2 || !start || !length)
      return true;
    if (*id1 != ExtentTableId1 || *id2 != ExtentTableId2)
      continue;
    const std::uint64_t table = *extension + *start;
    if (table + *length > file.Size())
      return true; // libbluray stops at an entry that reaches past the file
    const auto ownLength = file.Number(table, 4);
    const auto count = file.Number(table + 4, 4);
    if (!ownLength || !count || *length < TableHeaderSize)
      return false;
    const std::uint64_t pointBytes = 4ULL * *count;
    if (TableHeaderSize + pointBytes > *length || 4 + pointBytes > *ownLength)
      return false;
  }
  return true;
}

TClipExtents ReadClipExtents(const std::string &AClpiPath)
{
  TClipExtents result;
  if (!ClipExtentTablesFit(AClpiPath)) {
    result.Readable = true;
    result.TableOverflows = true;
    return result;
  }
  const std::unique_ptr<CLPI_CL, void (*)(CLPI_CL *)> clip(bd_read_clpi(AClpiPath.c_str()), bd_free_clpi);
  if (!clip)
    return result;
  result.Readable = true;
  const CLPI_EXTENT_START &table = clip->extent_start;
  if (table.point)
    result.StartPoints.assign(table.point, table.point + table.num_point);
  return result;
}
