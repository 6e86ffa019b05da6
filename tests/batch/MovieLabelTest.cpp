// SPDX-License-Identifier: GPL-3.0-or-later
// Which label a movie's image gets when it is named after its disc.

#include "QStringPrinter.h"
#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

std::string Meta(const std::string &ATitle)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:di=\"urn:BDA:bdmv;discinfo\">\n"
         "  <di:discinfo>\n    <di:date>2012-01-01</di:date>\n"
         "    <di:title>\n      <di:name>" +
         ATitle + "</di:name>\n      <di:numSets>1</di:numSets>\n    </di:title>\n"
                  "    <di:description><di:thumbnail href=\"x.jpg\"/></di:description>\n"
                  "  </di:discinfo>\n</disclib>\n";
}

TEST(MovieLabelTest, TheDiscTitleComesFirstThenTheFolderName)
{
  TTempDir dir("ostrail-label");
  std::string dragons;
  for (int i = 0; i < 70; ++i)
    dragons += "龍";
  const struct {
    const char *Folder;
    std::vector<std::pair<std::string, std::string>> Files; // below the movie folder
    bool SpaceToDot;
    QString Label;
  } cases[] = {
      {"English", {{"BDMV/META/DL/bdmt_fra.xml", Meta("Le Titre")}, {"BDMV/META/DL/bdmt_eng.xml", Meta("  The Title \n")}},
       false, QStringLiteral("The Title")},
      {"Japanese", {{"BDMV/META/DL/bdmt_jpn.xml", Meta("千と千尋の神隠し")}}, false, QStringLiteral("千と千尋の神隠し")},
      // Other languages in name order; letter case of folders and files aside.
      {"Order", {{"bdmv/meta/dl/BDMT_ZHO.XML", Meta("Z")}, {"bdmv/meta/dl/bdmt_deu.xml", Meta("D")}}, false,
       QStringLiteral("D")},
      // A damaged file, an empty title and a file without one are passed over.
      {"Fallback",
       {{"BDMV/META/DL/bdmt_eng.xml", "<disclib><di:title><di:name>broken"},
        {"BDMV/META/DL/bdmt_fra.xml", Meta("   ")},
        {"BDMV/META/DL/bdmt_ita.xml", "<disclib/>"},
        {"BDMV/META/DL/bdmt_spa.xml", Meta("Título")}},
       false, QStringLiteral("Título")},
      {"Folder  Name . Here", {}, true, QStringLiteral("Folder.Name.Here")},
      {"Folder  Name", {}, false, QStringLiteral("Folder Name")},
      // Characters beyond the Basic Multilingual Plane are left out, the rest kept.
      {"Emoji", {{"BDMV/META/DL/bdmt_eng.xml", Meta("\xF0\x9F\x8E\xAC Cinema \xF0\x9F\x8D\xBF")}}, false,
       QStringLiteral("Cinema")},
      {"OnlyEmoji", {{"BDMV/META/DL/bdmt_eng.xml", Meta("\xF0\x9F\x8E\xAC")}}, false, QStringLiteral("OnlyEmoji")},
      // The logical volume identifier holds 63 characters beyond Latin-1.
      {"Long", {{"BDMV/META/DL/bdmt_eng.xml", Meta(dragons)}}, false, QString(63, QChar(0x9F8D))},
      // Characters XML forbids, as they are and as references: left out, not a cut.
      {"Control", {{"BDMV/META/DL/bdmt_eng.xml", Meta("A\x01" "B&#1;C&#xFFFE;D\xEF\xBF\xBE" "E")}}, false,
       QStringLiteral("ABCDE")},
      // A folder name that is not UTF-8 reads as Latin-1.
      {"Caf\xE9", {}, false, QStringLiteral("Caf\u00E9")},
  };
  for (const auto &c : cases) {
    const std::string folder = std::string("shelf/") + c.Folder;
    dir.MakeDir(folder);
    for (const auto &[file, text] : c.Files)
      dir.WriteFile(folder + "/" + file, text);
    EXPECT_EQ(MovieVolumeLabel(FromNativePath((dir / folder).string()), c.SpaceToDot), c.Label) << c.Folder;
  }
  EXPECT_EQ(MovieVolumeLabel(QStringLiteral("/"), false), QStringLiteral("BDAREA"));
}

} // namespace
