// SPDX-License-Identifier: GPL-3.0-or-later
// Where labels are cut and what exclude patterns match.

#include "udf/OstaString.h"
#include "udf/PathPatterns.h"
#include "udf/VolumeLabel.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace udf;

namespace {

std::u32string Text(const std::string &AUtf8)
{
  return DecodeUtf8(AUtf8).value();
}

TEST(VolumeLabelTest, ShortIdentifiersTakeWhatFitsAndCutBetweenCharacters)
{
  const struct {
    const char *Label;
    const char *Short;
  } cases[] = {
      {"BDAREA", "BDAREA"},
      // 30 Latin-1 characters fit, the 31st does not.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
      {"Amélie Poulain et le fabuleux destin", "Amélie Poulain et le fabuleux "},
      // 15 characters beyond Latin-1.
      {"千与千寻的神隐少女与无脸男的故事完整版", "千与千寻的神隐少女与无脸男的故"},
      // One character beyond Latin-1 makes every character take two bytes...
      {"指环王 The Lord of the Rings", "指环王 The Lord of"},
      // ...but a start that is Latin-1 alone takes one byte a character.
      {"The Lord of the Rings 指环王", "The Lord of the Rings "},
      // A base letter is not parted from its combining marks ("e" + U+0301 U+0323).
      {"ABCDEFGHIJKLMN" "e\xCC\x81\xCC\xA3" "XYZ", "ABCDEFGHIJKLMN"},
      // Hangul syllables typed as jamo stay whole (U+1100 U+1161 U+11A8).
      {"가나다라마바사아자차카타파\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8" "하", "가나다라마바사아자차카타파"},
      // Nor is the character after a zero-width joiner cut off from it.
      {"ABCDEFGHIJKLMN\xE2\x80\x8D" "BCD", "ABCDEFGHIJKLM"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ShortVolumeLabel(c.Label), c.Short) << c.Label;
}

TEST(VolumeLabelTest, LabelsLeaveOutWhatUdfCannotHoldAndKeepTheRest)
{
  EXPECT_EQ(EncodeUtf8(HoldableLabel(Text("Star \xF0\x9F\x8E\xAC Wars\tIV\xEF\xBB\xBF"))), "Star  WarsIV");
  // The logical volume identifier holds 126 bytes: 63 characters beyond Latin-1.
  const std::u32string longTitle(80, U'龍');
  EXPECT_EQ(FittingLabel(longTitle, LogicalVolumeIdentifierSize), std::u32string(63, U'龍'));
  EXPECT_EQ(FittingLabel(std::u32string(200, U'x'), LogicalVolumeIdentifierSize), std::u32string(126, U'x'));
}

TEST(VolumeLabelTest, CutIdentifiersStillDecodeAsTheirStart)
{
  const std::string cs0 = EncodeCs0(Text("千与千寻的神隐少女与无脸男的故事完整版"));
  const std::string cut = FittingLabelCs0(cs0, VolumeIdentifierSize);
  EXPECT_EQ(cut, EncodeCs0(Text("千与千寻的神隐少女与无脸男的故")));
  EXPECT_EQ(FittingLabelCs0(cs0, LogicalVolumeIdentifierSize), cs0);
}

TEST(PathPatternsTest, PatternsMatchNamesAtAnyDepthOrWholePathsLetterCaseAside)
{
  const TPathPatterns patterns({"AACS", "ANY!", "*.txt", "./BDMV/JAR/*", "CERTIFICATE/backup/"});
  const struct {
    const char *Path;
    bool Matches;
  } cases[] = {
      {"AACS", true},          {"aacs", true},           {"AACS/Unit_Key_RO.inf", false},
      {"BDMV/aacs", true},     {"ANY!", true},           {"ANY", false},
      {"notes.TXT", true},     {"BDMV/META/x.txt", true}, {"BDMV/JAR/00000", true},
      {"bdmv/jar/x.jar", true}, {"BDMV/JAR", false},     {"BDMV/JAR/00000/a.class", false},
      {"BDMV/BACKUP/JAR/x", false}, {"CERTIFICATE/BACKUP", true}, {"BDMV/STREAM/00000.m2ts", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(patterns.Matches(c.Path), c.Matches) << c.Path;
  EXPECT_TRUE(TPathPatterns().Empty());
  for (const char *nothing : {"", "/", "./", "."})
    EXPECT_THROW(TPathPatterns({nothing}), std::invalid_argument) << nothing;
}

} // namespace
