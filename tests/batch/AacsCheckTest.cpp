// SPDX-License-Identifier: GPL-3.0-or-later
// Warnings about AACS before an image is built.

#include "batch/AacsCheck.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// AUnits aligned units of source packets; AFlags is the first byte of every
// unit's first packet header (the copy permission indicator in its top bits).
std::string Stream(int AUnits, unsigned char AFlags, int AFlaggedUnit = 0)
{
  std::string bytes(static_cast<std::size_t>(AUnits) * 6144, '\0');
  for (std::size_t packet = 0; packet < bytes.size() / 192; ++packet)
    bytes[packet * 192 + 4] = 0x47;
  bytes[static_cast<std::size_t>(AFlaggedUnit) * 6144] = static_cast<char>(AFlags);
  return bytes;
}

TEST(AacsCheckTest, WarnsOfAStaleAacsFolderOrOfEncryptedStreamsAndOfNothingOnACleanMovie)
{
  TTempDir dir("ostrail-aacs");
  const struct {
    const char *Name;
    std::vector<std::pair<std::string, std::string>> Files;
    std::vector<std::string> LeftOut;
    std::string Warning; // part of the one warning; empty: none
  } cases[] = {
      {"clean", {{"BDMV/STREAM/00000.m2ts", Stream(8, 0x00)}}, {}, ""},
      {"stale", {{"BDMV/STREAM/00000.m2ts", Stream(8, 0x00)}, {"aacs/Unit_Key_RO.inf", "k"}}, {},
       "folder 'aacs' is present but the streams are not encrypted"},
      {"stale left out", {{"BDMV/STREAM/00000.m2ts", Stream(8, 0x00)}, {"AACS/Unit_Key_RO.inf", "k"}}, {"AACS"}, ""},
      {"encrypted",
       {{"BDMV/STREAM/00000.m2ts", Stream(8, 0x00)}, {"BDMV/STREAM/00001.M2TS", Stream(8, 0xC0)},
        {"AACS/Unit_Key_RO.inf", "k"}},
       {},
       "stream 'BDMV/STREAM/00001.M2TS' is encrypted"},
      {"bits in the third unit", {{"bdmv/stream/00002.m2ts", Stream(4, 0x40, 2)}}, {}, "is encrypted"},
      // Past the units looked at, and in a file that is no transport stream: nothing.
      {"bits far in", {{"BDMV/STREAM/00000.m2ts", Stream(8, 0x80, 6)}}, {}, ""},
      {"no stream", {{"BDMV/STREAM/00000.m2ts", std::string(6144, '\xFF')}}, {}, ""},
      {"stream left out", {{"BDMV/STREAM/00000.m2ts", Stream(2, 0xC0)}}, {"*.m2ts"}, ""},
      {"short file", {{"BDMV/STREAM/00000.m2ts", "\xC0"}}, {}, ""},
  };
  for (const auto &c : cases) {
    for (const auto &[file, bytes] : c.Files)
      dir.WriteFile(std::string(c.Name) + "/" + file, bytes);
    const QStringList warnings =
        AacsWarnings(FromNativePath((dir / c.Name).string()), udf::TPathPatterns(c.LeftOut));
    if (c.Warning.empty()) {
      EXPECT_TRUE(warnings.isEmpty()) << c.Name << ": " << warnings.join(u'|').toStdString();
    } else {
      ASSERT_EQ(warnings.size(), 1) << c.Name;
      EXPECT_NE(warnings[0].toStdString().find(c.Warning), std::string::npos) << warnings[0].toStdString();
    }
  }
  dir.MakeFifo("fifo/BDMV/STREAM/00000.m2ts");
  EXPECT_TRUE(AacsWarnings(FromNativePath((dir / "fifo").string()), {}).isEmpty()) << "and no hang on a FIFO";
}

} // namespace
