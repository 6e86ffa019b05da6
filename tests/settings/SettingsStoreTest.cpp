// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsStore.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Each test gets its own temporary folder. The store is given that folder and keeps its file at
// Ostrail/Ostrail.ini inside it, the same path that WriteIni writes and IniText reads back.
class SettingsStoreTest : public ::testing::Test {
protected:
  void WriteIni(const std::string &AText) const { FDir.WriteFile("Ostrail/Ostrail.ini", AText); }
  std::string IniText() const
  {
    // Reads the file whole, byte for byte, so a test can search the written text. A missing file
    // gives an empty string, because a stream that failed to open yields no characters.
    std::ifstream stream(FDir / "Ostrail/Ostrail.ini");
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }
  QString Folder() const { return QString::fromStdString(FDir.Path().string()); }

  // A data member, so each test case builds a new fixture and with it a new folder.
  TTempDir FDir{"ostrail-settings"};
};

// No file exists yet, so every read falls back to the default passed in, whether that default is
// true, false or text.
TEST_F(SettingsStoreTest, MissingValuesGiveTheDefaults)
{
  const TSettingsStore store(Folder());

  EXPECT_EQ(store.ReadString(SettingsSection, SettingISOPath, QStringLiteral("none")), QStringLiteral("none"));
  EXPECT_TRUE(store.ReadBool(SettingsSection, SettingForceBDMVFolder, true));
  EXPECT_FALSE(store.ReadBool(SettingsSection, SettingSpaceToDot, false));
}

TEST_F(SettingsStoreTest, BooleansAreIntegerTextsAndAnythingElseKeepsTheDefault)
{
  // Keys A to D cover a zero, a nonzero integer, a word and an empty value. Only integer texts
  // change a boolean: 0 reads false and 7 reads true, while yes and the empty value leave the
  // default untouched.
  WriteIni("[Ostrail]\nA=0\nB=7\nC=yes\nD=\nISOPath=/srv/iso\n");
  const TSettingsStore store(Folder());

  EXPECT_FALSE(store.ReadBool(SettingsSection, QStringLiteral("A"), true));
  EXPECT_TRUE(store.ReadBool(SettingsSection, QStringLiteral("B"), false));
  EXPECT_TRUE(store.ReadBool(SettingsSection, QStringLiteral("C"), true));
  EXPECT_FALSE(store.ReadBool(SettingsSection, QStringLiteral("D"), false));
  EXPECT_TRUE(store.ReadBool(SettingsSection, QStringLiteral("missing"), true));
  EXPECT_EQ(store.ReadString(SettingsSection, SettingISOPath, QString()), QStringLiteral("/srv/iso"));
  // The section exists, so a missing text value reads as empty text.
  EXPECT_EQ(store.ReadString(SettingsSection, QStringLiteral("missing"), QStringLiteral("x")), QString());
}

TEST_F(SettingsStoreTest, WritesTheFlagsAsOneAndZeroInTheOstrailSection)
{
  {
    // The inner scope makes the store flush and go away before the file is read back as text.
    TSettingsStore store(Folder());
    store.WriteString(SettingsSection, SettingISOPath, QStringLiteral("/srv/iso images"));
    store.WriteBool(SettingsSection, SettingForceBDMVFolder, true);
    store.WriteBool(SettingsSection, SettingSpaceToDot, false);
    store.Flush();
  }

  const std::string text = IniText();
  // Booleans are stored as the digits 1 and 0 rather than as words, under the [Ostrail] section
  // header.
  EXPECT_NE(text.find("[Ostrail]"), std::string::npos) << text;
  EXPECT_NE(text.find("ForceBDMVFolder=1"), std::string::npos) << text;
  EXPECT_NE(text.find("SpaceToDot=0"), std::string::npos) << text;
  // A second store on the same folder must read the path back with its space intact.
  const TSettingsStore reread(Folder());
  EXPECT_EQ(reread.ReadString(SettingsSection, SettingISOPath, QString()), QStringLiteral("/srv/iso images"));
}

TEST_F(SettingsStoreTest, AFailedWriteNamesTheFile)
{
  // A plain file named Ostrail stands where the folder for Ostrail.ini must go, so the store
  // cannot create its file. The error must name that file so a person knows which one failed.
  FDir.WriteFile("Ostrail", "a file where the folder belongs");
  TSettingsStore store(Folder());
  store.WriteBool(SettingsSection, SettingSpaceToDot, true);

  try {
    store.Flush();
    FAIL() << "the write was reported as done";
  } catch (const ESettingsError &AError) {
    EXPECT_NE(std::string(AError.what()).find("Ostrail.ini"), std::string::npos) << AError.what();
  }
}

TEST_F(SettingsStoreTest, ValuesThatAreNotTextGiveTheDefaults)
{
  // What a hand edit can leave: a number, a list and a byte array.
  WriteIni("[Ostrail]\nISOPath=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\nForceBDMVFolder=0, 1\n"
           "SpaceToDot=@ByteArray(1)\nName=text\n");
  // None of these values reads back as plain text, so the store must ignore each one and return
  // the default. Name shows that plain text next to them is still read.
  const TSettingsStore store(Folder());

  EXPECT_EQ(store.ReadString(SettingsSection, SettingISOPath, QStringLiteral("default")), QStringLiteral("default"));
  EXPECT_TRUE(store.ReadBool(SettingsSection, SettingForceBDMVFolder, true));
  EXPECT_FALSE(store.ReadBool(SettingsSection, SettingSpaceToDot, false));
  EXPECT_EQ(store.ReadString(SettingsSection, QStringLiteral("Name"), QString()), QStringLiteral("text"));
}

TEST_F(SettingsStoreTest, ADamagedFileIsReadAsFarAsItGoesAndReplacedBySoundOneOnWriting)
{
  // An unclosed section header and stray bytes. Reading must not fail, and the flush must write a
  // file from which a fresh store reads the new values back.
  WriteIni("[Ostrail\nISOPath=/srv/iso\n\x01\xff[[[\n");
  {
    TSettingsStore store(Folder());
    // The damaged header hides the section, so the default comes back.
    EXPECT_TRUE(store.ReadBool(SettingsSection, SettingForceBDMVFolder, true));
    store.WriteString(SettingsSection, SettingISOPath, QStringLiteral("/srv/new"));
    store.WriteBool(SettingsSection, SettingForceBDMVFolder, false);
    EXPECT_NO_THROW(store.Flush());
  }
  const TSettingsStore reread(Folder());
  EXPECT_EQ(reread.ReadString(SettingsSection, SettingISOPath, QString()), QStringLiteral("/srv/new")) << IniText();
  EXPECT_FALSE(reread.ReadBool(SettingsSection, SettingForceBDMVFolder, true)) << IniText();
}

// Far larger than anything the program writes: not read at all (reading a
// file of hundreds of megabytes cost seconds and gigabytes), so the values
// in it do not count; a write replaces it with a sound file.
TEST_F(SettingsStoreTest, AFileFarLargerThanAnyWrittenGivesTheDefaultsAndIsReplacedOnWriting)
{
  std::string huge = "[Ostrail]\nISOPath=/srv/huge\nSpaceToDot=1\n";
  // Padding with '#' pushes the file one byte past the limit, while the real values stay at its
  // start.
  huge.resize(TSettingsStore::MaxFileSize + 1, '#');
  WriteIni(huge);
  {
    TSettingsStore store(Folder());
    EXPECT_EQ(store.FileName(), Folder() + QStringLiteral("/Ostrail/Ostrail.ini"));
    EXPECT_EQ(store.ReadString(SettingsSection, SettingISOPath, QStringLiteral("default")), QStringLiteral("default"));
    EXPECT_FALSE(store.ReadBool(SettingsSection, SettingSpaceToDot, false));
    EXPECT_EQ(IniText(), huge) << "nothing is replaced before the write";
    store.WriteString(SettingsSection, SettingISOPath, QStringLiteral("/srv/new"));
    store.WriteBool(SettingsSection, SettingSpaceToDot, false);
    EXPECT_NO_THROW(store.Flush());
  }
  // A small file after the write shows that the padding was replaced, not kept.
  EXPECT_LT(IniText().size(), 1000u);
  const TSettingsStore reread(Folder());
  EXPECT_EQ(reread.ReadString(SettingsSection, SettingISOPath, QString()), QStringLiteral("/srv/new")) << IniText();
  EXPECT_FALSE(reread.ReadBool(SettingsSection, SettingSpaceToDot, true)) << IniText();

  // One byte within the limit is an ordinary file.
  std::string large = "[Ostrail]\nISOPath=/srv/large\n";
  // A file of exactly MaxFileSize bytes is still read, so the limit is inclusive.
  large.resize(TSettingsStore::MaxFileSize, '#');
  WriteIni(large);
  EXPECT_EQ(TSettingsStore(Folder()).ReadString(SettingsSection, SettingISOPath, QString()), QStringLiteral("/srv/large"));
}

TEST_F(SettingsStoreTest, ADamagedFileThatCannotBeReplacedIsAFailedWrite)
{
  WriteIni("[Ostrail\nISOPath=/srv/iso\n");
  namespace fs = std::filesystem;
  // Readable but not writable for the unprivileged user.
  fs::permissions(FDir.Path(), fs::perms(0755));
  // Only the owner may write to either folder, so a different user can read the file but cannot
  // replace it or create one beside it.
  fs::permissions(FDir / "Ostrail", fs::perms(0755));
  // The lambda hands back the error text, or a fixed sentence when the flush did not throw. The
  // check then runs in this process on the returned string.
  const std::string outcome = RunUnprivileged([this]() -> std::string {
    TSettingsStore store(Folder());
    store.WriteBool(SettingsSection, SettingSpaceToDot, true);
    try {
      store.Flush();
    } catch (const ESettingsError &AError) {
      return AError.what();
    }
    return "the write was reported as done";
  });
  // A result starting with "skip:" means the unprivileged run could not be set up, so the test is
  // skipped instead of failed.
  if (outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << outcome;
  EXPECT_NE(outcome.find("Ostrail.ini"), std::string::npos) << outcome;
}

} // namespace
