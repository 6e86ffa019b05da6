// SPDX-License-Identifier: GPL-3.0-or-later
// Descriptor encoders against bytes worked out by hand from ECMA-167/UDF.

#include "udf/Crc16.h"
#include "udf/Descriptors.h"
#include "udf/OstaString.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace udf;

namespace {

std::uint32_t Get32(const std::uint8_t *AAt)
{
  return AAt[0] | AAt[1] << 8 | AAt[2] << 16 | static_cast<std::uint32_t>(AAt[3]) << 24;
}

TVolumeFacts Facts(int ARevision)
{
  TVolumeFacts facts;
  facts.Revision = RevisionTraits(ARevision);
  facts.LabelCs0 = "\x08" "BDAREA";
  return facts;
}

TEST(Crc16Test, CheckValues)
{
  const char *text = "123456789";
  EXPECT_EQ(Crc16Itu(reinterpret_cast<const std::uint8_t *>(text), 9), 0x31C3);
  const std::array<std::uint8_t, 496> zeros{};
  EXPECT_EQ(Crc16Itu(zeros.data(), zeros.size()), 0);
}

TEST(TagTest, TerminatingDescriptorBytes)
{
  std::array<std::uint8_t, 2048> block{};
  EncodeTerminating(block.data(), Facts(0x250), 37);
  const std::uint8_t expected[16] = {0x08, 0x00, 0x03, 0x00, 0x22, 0x00, 0x01, 0x00,
                                     0x00, 0x00, 0xF0, 0x01, 0x25, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(block.data(), expected, 16), 0);
}

TEST(TagTest, ChecksumCoversTheCrc)
{
  std::array<std::uint8_t, 2048> block{};
  EncodeAnchor(block.data(), Facts(0x102), 256);
  std::uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4)
      sum = static_cast<std::uint8_t>(sum + block[i]);
  EXPECT_EQ(block[4], sum);
  EXPECT_EQ(block[2], 2) << "descriptor version 2 for UDF 1.02";
  EXPECT_EQ(block[8] | block[9] << 8, Crc16Itu(block.data() + 16, 496));
  EXPECT_EQ(Get32(block.data() + 12), 256u);
}

TEST(OstaStringTest, Cs0Encoding)
{
  struct TCase {
    std::string Utf8;
    std::string Cs0;
  };
  const TCase cases[] = {
      {"BDMV", std::string("\x08" "BDMV")},
      {"\xC3\xA9", std::string("\x08\xE9", 2)},                       // é: Latin-1, one byte
      {"\xE4\xB8\xAD", std::string("\x10\x4E\x2D", 3)},               // 中: big-endian UTF-16
      {"a\xE4\xB8\xAD", std::string("\x10\x00\x61\x4E\x2D", 5)},     // one wide character widens all
      {"\xEF\xBF\xBD", std::string("\x10\xFF\xFD", 3)},               // the last kind the BMP holds
  };
  for (const auto &c : cases) {
    const auto decoded = DecodeUtf8(c.Utf8);
    ASSERT_TRUE(decoded) << c.Utf8;
    EXPECT_EQ(EncodeCs0(*decoded), c.Cs0) << c.Utf8;
  }
  EXPECT_THROW(EncodeCs0(U"a\uFEFF"), std::invalid_argument);
  // Beyond the Basic Multilingual Plane: 16-bit UDF names cannot hold it, and
  // as a surrogate pair no player's reader finds the name.
  try {
    EncodeCs0(U"\U0001F3AC.txt");
    FAIL() << "a character beyond U+FFFF was encoded";
  } catch (const std::invalid_argument &AError) {
    EXPECT_NE(std::string(AError.what()).find("U+1F3AC"), std::string::npos) << AError.what();
    EXPECT_NE(std::string(AError.what()).find("Basic Multilingual Plane"), std::string::npos) << AError.what();
  }
}

// The tree keeps names as UTF-8 and makes identifiers, their lengths and
// their order from them directly: each must agree with EncodeCs0, or
// directories would list other bytes or another order.
TEST(OstaStringTest, NamesGiveTheIdentifiersTheirLengthsAndTheirOrder)
{
  // ASCII, Latin-1 (one byte per character), others (two), prefixes of each other.
  const std::vector<std::string> names{
      "a", "A", "ab", "abc", "z", "~x", "0", "\xC3\xA9", "\xC3\xA9" "e", "\xC3\xBF", "\xC4\x80", "a\xE4\xB8\xAD",
      "\xE4\xB8\xAD", "\xE4\xB8\xAD\xE6\x96\x87", "\xC3\xB6\xE4\xB8\xAD", "\xEF\xBF\xBD"};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    const std::string expected = EncodeCs0(*DecodeUtf8(name));
    std::string identifier = "left over";
    EncodeCs0FromUtf8(name, identifier);
    EXPECT_EQ(identifier, expected);
    EXPECT_EQ(Cs0Length(name), expected.size());
    for (const std::string &other : names) {
      const int order = CompareAsCs0(name, other);
      const int expectedOrder = expected.compare(EncodeCs0(*DecodeUtf8(other)));
      EXPECT_EQ(order < 0, expectedOrder < 0) << "against " << other;
      EXPECT_EQ(order == 0, expectedOrder == 0) << "against " << other;
    }
  }
  std::string empty = "left over";
  EncodeCs0FromUtf8("", empty);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(Cs0Length(""), 0u);
}

TEST(OstaStringTest, RejectsInvalidUtf8)
{
  const std::string invalid[] = {
      "\xC0\x80",         // overlong NUL
      "\xE0\x80\xAF",     // overlong '/'
      "\xED\xA0\x80",     // a surrogate
      "\xF4\x90\x80\x80", // beyond U+10FFFF
      "\xE4\xB8",         // cut short
      "abc\xFF",
      "\x80",
  };
  for (const auto &text : invalid)
    EXPECT_FALSE(DecodeUtf8(text)) << testing::PrintToString(text);
}

TEST(OstaStringTest, DStringCutsAtCharacterBoundaries)
{
  std::array<std::uint8_t, 32> field{};
  PutDString(field.data(), 32, "\x08" "BDAREA");
  EXPECT_EQ(field[31], 7);
  EXPECT_EQ(std::memcmp(field.data(), "\x08" "BDAREA", 7), 0);

  PutDString(field.data(), 32, std::string("\x08") + std::string(40, 'x'));
  EXPECT_EQ(field[31], 31) << "30 characters fit";

  // 20 wide characters: only 15 fit; the length byte stays odd (ID + pairs).
  std::string wide("\x10");
  for (int i = 0; i < 20; ++i)
    wide += std::string("\x4E\x2D", 2);
  PutDString(field.data(), 32, wide);
  EXPECT_EQ(field[31], 31);

  // A surrogate pair is never split.
  std::string pairs("\x10");
  for (int i = 0; i < 8; ++i)
    pairs += std::string("\xD8\x3D\xDE\x00", 4);
  PutDString(field.data(), 32, pairs);
  EXPECT_EQ(field[31], 29) << "7 whole pairs";
}

TEST(FileIdentifierTest, TagNeverStraddlesABlock)
{
  EXPECT_EQ(IdentifierLength(0, 0), 40u);
  EXPECT_EQ(IdentifierLength(5, 0), 44u);
  // Ending 8 bytes before the block end: grown to end 32 bytes into the next block.
  EXPECT_EQ(IdentifierLength(2, 2000), 80u);
  // Ending 16 bytes before: room for the next tag, unchanged.
  EXPECT_EQ(IdentifierLength(2, 1992), 40u);
  // Ending exactly at the block end: unchanged.
  EXPECT_EQ(IdentifierLength(2, 2008), 40u);

  std::array<std::uint8_t, 2048> out{};
  TIdentifierFacts fid;
  const std::string name("\x08" "A");
  fid.Identifier = &name;
  const auto length = EncodeFileIdentifier(out.data(), Facts(0x250), fid, 100, 2000);
  ASSERT_EQ(length, 80u);
  EXPECT_EQ(out[36] | out[37] << 8, 40) << "implementation use: 32 + the 8 bytes skipped";
  EXPECT_EQ(out[19], 2);
  EXPECT_EQ(std::memcmp(out.data() + 38 + 40, name.data(), 2), 0);
  EXPECT_EQ(Get32(out.data() + 12), 100u) << "tag location: the block the FID starts in";
  EXPECT_EQ(out[10] | out[11] << 8, 80 - 16) << "CRC length includes the padding";
}

TEST(FileEntryTest, LargeFilesSplitIntoExactExtents)
{
  struct TCase {
    int Revision;
    std::size_t AdSize;
    std::size_t Header;
  };
  const std::uint64_t size = 4ull * 1024 * 1024 * 1024 + 777;
  for (const TCase c : {TCase{0x250, 16, 216}, TCase{0x102, 8, 176}}) {
    std::array<std::uint8_t, 2048> out{};
    TEntryFacts entry;
    entry.Length = size;
    entry.DataBlock = 1000;
    EncodeFileEntry(out.data(), Facts(c.Revision), entry);
    const std::uint32_t adLength = Get32(out.data() + c.Header - 4);
    ASSERT_EQ(adLength, 5 * c.AdSize);
    std::uint64_t sum = 0;
    for (int i = 0; i < 5; ++i) {
      const std::uint8_t *ad = out.data() + c.Header + i * c.AdSize;
      const std::uint32_t length = Get32(ad) & 0x3FFFFFFF;
      EXPECT_EQ(Get32(ad) >> 30, 0u) << "recorded and allocated";
      EXPECT_EQ(Get32(ad + 4), 1000u + i * (MaxExtentLength / 2048));
      EXPECT_EQ(length, i < 4 ? MaxExtentLength : 8969u);
      if (c.AdSize == 16) {
        EXPECT_EQ(ad[8] | ad[9] << 8, 0) << "bodies live in the physical partition";
      }
      sum += length;
    }
    EXPECT_EQ(sum, size);
  }
}

TEST(RevisionTest, UnsupportedNumbersAreRejected)
{
  for (int revision : {0, 0x101, 0x260, 592 + 1})
    EXPECT_THROW(RevisionTraits(revision), std::invalid_argument) << revision;
  for (int revision : SupportedRevisions())
    EXPECT_EQ(RevisionTraits(revision).Number, revision);
}

} // namespace
