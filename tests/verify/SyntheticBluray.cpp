// SPDX-License-Identifier: GPL-3.0-or-later
#include "SyntheticBluray.h"

#include "support/BigEndianBytes.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so PLAYLIST, CLIPINF and STREAM need not exist before their
// first file is saved.
void Save(const fs::path &APath, const TBytes &ABytes)
{
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << ABytes.Data();
}

// An HDMV object reference: type 1 in the top two bits, movie object 0.
TBytes HdmvObject()
{
  return TBytes().U32(0x40000000).U16(0).U16(0).U32(0);
}

TBytes Index()
{
  const TBytes appInfo = TBytes().Block32(TBytes().Zeros(34));
  const TBytes indexes = TBytes().Bytes(HdmvObject()).Bytes(HdmvObject()).U16(1).Bytes(HdmvObject());
  // The header is 8 + 4 + 4 + 24 = 40 bytes, so appInfo starts at byte 40 and the index section
  // follows right after it.
  const std::uint32_t indexStart = 40 + static_cast<std::uint32_t>(appInfo.Size());
  // The first header offset points at the index section; appInfo is written between the header and
  // that section.
  return TBytes().Text("INDX0200").U32(indexStart).U32(0).Zeros(24).Bytes(appInfo).Block32(indexes);
}

TBytes MovieObjects()
{
  const TBytes objects = TBytes().Zeros(4).U16(1).U16(0).U16(0); // one object without commands
  return TBytes().Text("MOBJ0200").U32(0).Zeros(28).Block32(objects);
}

// Each section start is the previous start plus the previous section's size, beginning at 40 (8 +
// 4 × 5 + 12 header bytes), so the header offsets match the order in which the sections are
// appended.
TBytes ClipInfo(unsigned ASeconds)
{
  const TBytes clip =
      TBytes().Block32(TBytes().Zeros(2).U8(1).U8(1).U32(0).U32(48000000).U32(10).Zeros(16).U16(0));
  // The end time is in 45 kHz ticks: 3600 s gives 162,000,000. Any ASeconds above 95443 wraps the
  // 32-bit product.
  const TBytes sequence = TBytes().Block32(
      TBytes().Zeros(1).U8(1).U32(0).U8(1).U8(0).U16(0x1001).U32(0).U32(0).U32(45000 * ASeconds));
  const TBytes program = TBytes().Block32(TBytes().Zeros(1).U8(1).U32(0).U16(0x100).U8(0).U8(0));
  // The CPI and mark sections each hold only a zero count.
  const TBytes cpi = TBytes().U32(0);
  const TBytes marks = TBytes().U32(0);
  const auto sequenceStart = static_cast<std::uint32_t>(40 + clip.Size());
  const auto programStart = static_cast<std::uint32_t>(sequenceStart + sequence.Size());
  const auto cpiStart = static_cast<std::uint32_t>(programStart + program.Size());
  const auto marksStart = static_cast<std::uint32_t>(cpiStart + cpi.Size());
  return TBytes()
      .Text("HDMV0200")
      .U32(sequenceStart)
      .U32(programStart)
      .U32(cpiStart)
      .U32(marksStart)
      .U32(0)
      .Zeros(12)
      .Bytes(clip)
      .Bytes(sequence)
      .Bytes(program)
      .Bytes(cpi)
      .Bytes(marks);
}

TBytes Playlist(const std::string &AClip, unsigned ASeconds)
{
  const TBytes appInfo = TBytes().Block32(TBytes().Zeros(1).U8(1).U16(0).Zeros(8).U16(0));
  const TBytes streams = TBytes().Block16(TBytes().Zeros(14)); // no streams
  // The play item names its clip by the five-digit name plus "M2TS". It runs from 0 to 45000 ×
  // ASeconds, the same end as the clip's sequence.
  const TBytes item = TBytes().Block16(TBytes()
                                           .Text(AClip + "M2TS")
                                           .U16(1) // connection condition 1
                                           .U8(0)
                                           .U32(0)
                                           .U32(45000 * ASeconds)
                                           .Zeros(8)
                                           .U8(0)
                                           .U8(0)
                                           .U16(0)
                                           .Bytes(streams));
  const TBytes list = TBytes().Block32(TBytes().Zeros(2).U16(1).U16(0).Bytes(item));
  const TBytes marks = TBytes().Block32(TBytes().U16(0));
  // The header is 8 + 4 + 4 + 4 + 20 = 40 bytes, so the list follows appInfo and the marks follow
  // the list.
  const auto listStart = static_cast<std::uint32_t>(40 + appInfo.Size());
  const auto marksStart = static_cast<std::uint32_t>(listStart + list.Size());
  return TBytes().Text("MPLS0200").U32(listStart).U32(marksStart).U32(0).Zeros(20).Bytes(appInfo).Bytes(list).Bytes(marks);
}

} // namespace

void WriteSyntheticBluray(const fs::path &AFolder, const std::vector<unsigned> &ASeconds)
{
  const fs::path bdmv = AFolder / "BDMV";
  Save(bdmv / "index.bdmv", Index());
  Save(bdmv / "MovieObject.bdmv", MovieObjects());
  for (std::size_t i = 0; i < ASeconds.size(); ++i) {
    char clip[16];
    // Index i becomes "00000", "00001" and so on. The playlist, clip info and stream for one entry
    // share this name, which is how the playlist finds its clip.
    std::snprintf(clip, sizeof clip, "%05u", static_cast<unsigned>(i));
    Save(bdmv / "PLAYLIST" / (std::string(clip) + ".mpls"), Playlist(clip, ASeconds[i]));
    Save(bdmv / "CLIPINF" / (std::string(clip) + ".clpi"), ClipInfo(ASeconds[i]));
    // The stream holds 64 zeroed packets of 192 bytes.
    Save(bdmv / "STREAM" / (std::string(clip) + ".m2ts"), TBytes().Zeros(192 * 64));
  }
}
