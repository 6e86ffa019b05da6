// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreeDMovie.h"
#include "BigEndianBytes.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each aligned unit is 32 source packets of 192 bytes, 6144 bytes in all, which matches
// AlignedUnitSize; extent sizes are drawn in whole units.
constexpr unsigned PacketsPerUnit = 32;
constexpr std::size_t PacketSize = 192;

class TRandom {
public:
  // The seed is spread by a multiply and then offset by one. Seed 0 therefore starts at state 1,
  // not at 0, a state that the shift-and-xor steps of Next would never leave.
  explicit TRandom(std::uint64_t ASeed) : FState(ASeed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t Next()
  {
    FState ^= FState << 13;
    FState ^= FState >> 7;
    FState ^= FState << 17;
    return FState;
  }

private:
  std::uint64_t FState;
};

// ExtensionData with one entry, the extent start points (ID1 2, ID2 4).
TBytes ExtentExtension(const std::vector<std::uint32_t> &APoints, std::optional<std::uint32_t> ACountClaimed)
{
  TBytes table;
  // The table holds its own length past this field (4 for the count plus 4 per point), then the
  // count, then each point. ACountClaimed changes only the count, so the count can disagree with
  // both sizes.
  table.U32(4 + 4 * static_cast<std::uint32_t>(APoints.size()))
      .U32(ACountClaimed.value_or(static_cast<std::uint32_t>(APoints.size())));
  for (std::uint32_t point : APoints)
    table.U32(point);
  // The table starts at byte 24: 4 for the length field, 4 for the data start address, 3 reserved
  // bytes, the one-byte entry count, then the 12-byte entry (two 16-bit IDs, a start and a
  // length).
  const std::uint32_t entryStart = 4 + 4 + 3 + 1 + 12; // from the ExtensionData's first byte
  const TBytes body =
      TBytes().U32(entryStart).Zeros(3).U8(1).U16(2).U16(4).U32(entryStart).U32(table.Size()).Bytes(table);
  // The length prefix counts only the body. With six points the body is 20 + 32 = 52 bytes, and
  // the whole block is 56.
  return TBytes().U32(body.Size()).Bytes(body);
}

// A clip info file with one program and an empty CPI; with APoints, the
// extent start points in ExtensionData after everything else.
TBytes ClipInfo(std::uint32_t APackets, unsigned APid, const std::vector<std::uint32_t> *APoints,
               std::optional<std::uint32_t> ACountClaimed = std::nullopt)
{
  const TBytes clip =
      TBytes().Block32(TBytes().Zeros(2).U8(1).U8(1).U32(0).U32(48000000).U32(APackets).Zeros(16).U16(0));
  const TBytes sequence =
      TBytes().Block32(TBytes().Zeros(1).U8(1).U32(0).U8(1).U8(0).U16(APid).U32(0).U32(0).U32(45000));
  const TBytes program = TBytes().Block32(TBytes().Zeros(1).U8(1).U32(0).U16(0x100).U8(0).U8(0));
  const TBytes cpi = TBytes().U32(0);
  const TBytes marks = TBytes().U32(0);
  // The fixed header is the 8-byte type text, five 32-bit start offsets and 12 zero bytes, 40 in
  // all. The first section follows at 40, and each later start is the previous start plus that
  // section's size.
  const std::uint32_t sequenceStart = 40 + clip.Size();
  const std::uint32_t programStart = sequenceStart + sequence.Size();
  const std::uint32_t cpiStart = programStart + program.Size();
  const std::uint32_t marksStart = cpiStart + cpi.Size();
  // A start of 0 means there is no ExtensionData, which is how NoExtentTable is written.
  const std::uint32_t extensionStart = APoints ? marksStart + marks.Size() : 0;
  TBytes file;
  file.Text("HDMV0200").U32(sequenceStart).U32(programStart).U32(cpiStart).U32(marksStart).U32(extensionStart);
  file.Zeros(12).Bytes(clip).Bytes(sequence).Bytes(program).Bytes(cpi).Bytes(marks);
  if (APoints)
    file.Bytes(ExtentExtension(*APoints, ACountClaimed));
  return file;
}

// Transport packets of one PID behind 4-byte arrival time stamps, with
// random payloads: what a muxer writes, to the eye of a parser.
class TPacketSource {
public:
  TPacketSource(unsigned APid, std::uint64_t ASeed) : FPid(APid), FRandom(ASeed) {}

  // The arrival stamp, the continuity counter and the generator persist across calls, so one
  // stream built from several calls stays continuous.
  std::string Packets(std::size_t ACount)
  {
    std::string data(ACount * PacketSize, '\0');
    for (std::size_t p = 0; p < ACount; ++p) {
      char *packet = data.data() + p * PacketSize;
      // The 4-byte stamp rises by 1500 per packet, wraps within 30 bits and is stored big-endian.
      FArrival = (FArrival + 1500) & 0x3FFFFFFF;
      for (int i = 0; i < 4; ++i)
        packet[i] = static_cast<char>(FArrival >> (24 - 8 * i));
      packet[4] = 0x47;
      packet[5] = static_cast<char>(FPid >> 8 & 0x1F);
      packet[6] = static_cast<char>(FPid & 0xFF);
      packet[7] = static_cast<char>(0x10 | (FContinuity++ & 0x0F));
      // The loop fills 23 eight-byte words, bytes 8 through 191, which is exactly the rest of the
      // packet.
      for (std::size_t i = 8; i + 8 <= PacketSize; i += 8) {
        const std::uint64_t value = FRandom.Next();
        for (int b = 0; b < 8; ++b)
          packet[i + b] = static_cast<char>(value >> (8 * b));
      }
    }
    return data;
  }

private:
  unsigned FPid;
  TRandom FRandom;
  std::uint32_t FArrival = 0;
  unsigned FContinuity = 0;
};

std::string ClipName(unsigned ANumber)
{
  char name[16];
  std::snprintf(name, sizeof name, "%05u", ANumber);
  return name;
}

void Save(const fs::path &APath, const TBytes &ABytes)
{
  std::ofstream(APath, std::ios::binary) << ABytes.Data();
}

std::ofstream OpenOut(const fs::path &APath)
{
  std::ofstream out(APath, std::ios::binary);
  if (!out)
    throw std::runtime_error("cannot create " + APath.string());
  return out;
}

TThreeDFiles WriteClip(const fs::path &ABdmv, const TThreeDClip &AClip, const TThreeDMovie &AMovie, std::uint64_t ASeed)
{
  const TThreeDFiles files{ABdmv / "STREAM" / "SSIF" / (ClipName(AClip.Base) + ".ssif"),
                           ABdmv / "STREAM" / (ClipName(AClip.Base) + ".m2ts"),
                           ABdmv / "STREAM" / (ClipName(AClip.Dependent) + ".m2ts"),
                           ABdmv / "CLIPINF" / (ClipName(AClip.Base) + ".clpi"),
                           ABdmv / "CLIPINF" / (ClipName(AClip.Dependent) + ".clpi")};
  TRandom sizes(ASeed);
  TPacketSource base(0x1011, ASeed * 2 + 1);
  TPacketSource dependent(0x1012, ASeed * 2 + 2);
  std::ofstream ssif = OpenOut(files.Ssif);
  std::ofstream baseOut = OpenOut(files.Base);
  std::ofstream dependentOut = OpenOut(files.Dependent);
  std::vector<std::uint32_t> basePoints;
  std::vector<std::uint32_t> dependentPoints;
  std::uint32_t basePackets = 0;
  std::uint32_t dependentPackets = 0;
  std::uint64_t ssifSize = 0;
  for (unsigned e = 0; e < AMovie.Extents; ++e) {
    // Extent 1 of two units at least, so that a start point one unit late still rises.
    const unsigned least = e == 1 ? 2 : 1;
    // Draws from least to MaxUnitsPerExtent units, so with the default 4 extent 1 gets 2..4 and
    // the others 1..4. std::max keeps the modulus at least 1, so with a maximum of 1 extent 1
    // still gets 2.
    const auto units = [&] {
      return least + static_cast<unsigned>(sizes.Next() % std::max(1U, AMovie.MaxUnitsPerExtent + 1 - least));
    };
    // The dependent size is drawn before the base size; swapping these calls changes every size
    // for a given seed.
    const std::string d = dependent.Packets(units() * PacketsPerUnit);
    const std::string b = base.Packets(units() * PacketsPerUnit);
    // Start points are packet indexes into each view's own .m2ts, taken before the extent is
    // counted. The first is always 0, and dependent extents of 2 then 3 units give 0 and 64.
    dependentPoints.push_back(dependentPackets);
    basePoints.push_back(basePackets);
    dependentPackets += static_cast<std::uint32_t>(d.size() / PacketSize);
    basePackets += static_cast<std::uint32_t>(b.size() / PacketSize);
    dependentOut << d;
    baseOut << b;
    if (AMovie.Variant == TSsifVariant::BaseViewFirst)
      ssif << b << d;
    else
      ssif << d << b;
    ssifSize += d.size() + b.size();
  }
  // Point 1 equals extent 0's packet count. Extent 1 holds at least 64 packets, so point 1 plus 32
  // stays below point 2 and the spoiled table still rises.
  if (AMovie.Variant == TSsifVariant::TableOffByOneUnit && dependentPoints.size() > 1)
    dependentPoints[1] += PacketsPerUnit;
  const bool table = AMovie.Variant != TSsifVariant::NoExtentTable;
  Save(files.BaseClipInfo, ClipInfo(basePackets, 0x1011, table ? &basePoints : nullptr, AMovie.BaseCountClaimed));
  Save(files.DependentClipInfo, ClipInfo(dependentPackets, 0x1012, table ? &dependentPoints : nullptr));
  if (AMovie.Variant == TSsifVariant::OneByteDifferent) {
    // In a .ssif of 10 units (61440 bytes), byte 30720 gets its lowest bit flipped. The flush puts
    // the buffered data on disk first, because the second stream reads and writes the file
    // directly.
    const auto at = static_cast<std::streamoff>(ssifSize / 2);
    ssif.flush();
    std::fstream patch(files.Ssif, std::ios::binary | std::ios::in | std::ios::out);
    patch.seekg(at);
    const char byte = static_cast<char>(patch.get() ^ 0x01);
    patch.seekp(at);
    patch.put(byte);
  }
  return files;
}

} // namespace

std::vector<TThreeDFiles> WriteThreeDMovie(const fs::path &AFolder, const TThreeDMovie &AMovie)
{
  const fs::path bdmv = AFolder / "BDMV";
  fs::create_directories(bdmv / "STREAM" / "SSIF");
  fs::create_directories(bdmv / "CLIPINF");
  std::vector<TThreeDFiles> result;
  for (std::size_t i = 0; i < AMovie.Clips.size(); ++i)
    result.push_back(WriteClip(bdmv, AMovie.Clips[i], AMovie, AMovie.Seed * 1000 + i));
  return result;
}
