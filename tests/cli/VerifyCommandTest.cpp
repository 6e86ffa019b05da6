// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli verify as a user runs it: exit 0, 1 or 2, the differences on
// stdout, a progress line on stderr, nothing but the verdict with --quiet.

#include "support/ImageReaders.h"
#include "support/ReadOnlyBind.h"
#include "support/TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The "event" of each JSON line, with its message where it has one.
std::vector<std::pair<std::string, std::string>> JsonEvents(const std::string &AOut)
{
  // Each line of stdout is parsed as one JSON object. A line that is not an object fails the
  // expectation but still adds a pair, and a missing "event" or "message" field reads back as an
  // empty string, so the list always has one entry per line.
  std::vector<std::pair<std::string, std::string>> events;
  std::istringstream lines(AOut);
  std::string line;
  // std::getline splits on '\n' and gives no extra empty entry for a final newline. An empty line
  // in the middle would fail the object check.
  while (std::getline(lines, line)) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    EXPECT_TRUE(document.isObject()) << "not a JSON object: " << line;
    events.emplace_back(document["event"].toString().toStdString(), document["message"].toString().toStdString());
  }
  return events;
}

// Keeps the messages of one event kind in the order they were printed. The result is empty when
// there are none, so a test can compare it to an empty vector and print the whole output if it
// fails.
std::vector<std::string> MessagesOf(const std::vector<std::pair<std::string, std::string>> &AEvents,
                                    const std::string &AKind)
{
  std::vector<std::string> messages;
  for (const auto &[kind, message] : AEvents)
    if (kind == AKind)
      messages.push_back(message);
  return messages;
}

class VerifyCommandTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // 3 MiB + 5 bytes is 1536 full 2048-byte sectors plus 5 bytes, so the copied stream ends in a
    // partly filled sector.
    FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(3 * 1024 * 1024 + 5, 7));
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(120, 8));
    // The difference test rewrites this file as "Notes". That is the same length and differs only
    // at byte 0.
    FDir.WriteFile("movie/notes.txt", "notes");
    // An empty folder, so every image and every verify also has to deal with a folder that holds
    // no files.
    FDir.MakeDir("movie/CERTIFICATE/BACKUP");
  }
  // Takes the arguments by value, so putting the program path in front leaves the caller's vector
  // untouched.
  TProcessResult Cli(std::vector<std::string> AArguments) const
  {
    AArguments.insert(AArguments.begin(), OSTRAIL_CLI);
    // Settings of its own: batch falls back to the stored ones.
    return RunProcess(AArguments, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"});
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-verify"};
};

TEST_F(VerifyCommandTest, ImageOfTheFolderVerifiesInEveryRevision)
{
  // Each revision writes movie.iso over the one before, so every verify checks an image made with
  // that revision.
  for (const char *revision : {"1.02", "1.50", "2.01", "2.50"}) {
    SCOPED_TRACE(revision);
    const auto built = Cli({"image", "--udf-revision", revision, Path("movie"), Path("movie.iso")});
    ASSERT_EQ(built.ExitCode, 0) << built.Err;
    const std::vector<std::string> arguments{"verify", Path("movie.iso"), Path("movie")};
    const TProcessResult result = Cli(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_NE(result.Out.find("OK: "), std::string::npos) << result.Out;
    // Progress goes to stderr and must reach 100.0%. The verdict itself is on stdout.
    EXPECT_NE(result.Err.find("100.0%"), std::string::npos) << "progress line: " << result.Err;
  }
}

TEST_F(VerifyCommandTest, DifferenceExitsOneNamingTheFile)
{
  ASSERT_EQ(Cli({"image", Path("movie"), Path("movie.iso")}).ExitCode, 0);
  // Same length, one byte changed at offset 0, which is the position the expected message names.
  FDir.WriteFile("movie/notes.txt", "Notes");
  const TProcessResult result = Cli({"verify", Path("movie.iso"), Path("movie")});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Out.find("'notes.txt': bytes differ from byte 0 on"), std::string::npos) << result.Out;

  // With --quiet, stdout is empty, the differing file is still named on stderr, and no '%' from a
  // progress line appears anywhere.
  const TProcessResult quiet = Cli({"verify", "--quiet", Path("movie.iso"), Path("movie")});
  EXPECT_EQ(quiet.ExitCode, 1);
  EXPECT_EQ(quiet.Out, "");
  EXPECT_NE(quiet.Err.find("notes.txt"), std::string::npos) << quiet.Err;
  EXPECT_EQ(quiet.Err.find('%'), std::string::npos) << "no progress with --quiet: " << quiet.Err;
}

TEST_F(VerifyCommandTest, BadUsageAndUnopenableArgumentsExitTwo)
{
  ASSERT_EQ(Cli({"image", Path("movie"), Path("movie.iso")}).ExitCode, 0);
  // Covers no arguments, a missing folder argument, an unknown option, an option without its
  // value, an image or folder that does not exist, and a folder given as the image. Each must exit
  // 2 with a message on stderr.
  const std::vector<std::vector<std::string>> cases{
      {"verify"},
      {"verify", Path("movie.iso")},
      {"verify", "--bogus", Path("movie.iso"), Path("movie")},
      {"verify", Path("movie.iso"), Path("movie"), "--exclude"},
      {"verify", Path("none.iso"), Path("movie")},
      {"verify", Path("movie.iso"), Path("none")},
      {"verify", Path("movie"), Path("movie")},
  };
  for (const auto &arguments : cases) {
    const TProcessResult result = Cli(arguments);
    EXPECT_EQ(result.ExitCode, 2) << result.Describe(arguments);
    EXPECT_FALSE(result.Err.empty());
  }
}

TEST_F(VerifyCommandTest, ImageInsideItsFolderIsNoPartOfIt)
{
  // The image is written inside the very folder it is made from. Verify must not report movie.iso
  // as a file the image lacks.
  ASSERT_EQ(Cli({"image", Path("movie"), Path("movie/movie.iso")}).ExitCode, 0);
  const TProcessResult result = Cli({"verify", Path("movie/movie.iso"), Path("movie")});
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
}

TEST_F(VerifyCommandTest, VerifyOptionChecksEveryImageOfImageAndBatch)
{
  const TProcessResult image = Cli({"image", "--verify", Path("movie"), Path("out/movie.iso")});
  EXPECT_EQ(image.ExitCode, 0) << image.Err;
  // The check that --verify adds shows its own progress line, prefixed "verify".
  EXPECT_NE(image.Err.find("verify 100.0%"), std::string::npos) << "the check's progress line: " << image.Err;

  // Two movie folders under one parent. Batch makes one image per folder, named after the folder.
  FDir.WriteFile("movies/one/BDMV/STREAM/00000.m2ts", PatternBytes(100000, 1));
  FDir.WriteFile("movies/two/BDMV/STREAM/00000.m2ts", PatternBytes(100000, 2));
  const TProcessResult batch = Cli({"batch", "--verify", "-o", Path("images"), Path("movies")});
  EXPECT_EQ(batch.ExitCode, 0) << batch.Out << batch.Err;
  EXPECT_TRUE(UdfReadMatchesSource(Path("images/one.iso"), Path("movies/one")));
  EXPECT_TRUE(UdfReadMatchesSource(Path("images/two.iso"), Path("movies/two")));
}

// The label is checked against the one the build was given: by name, as
// 'auto' derives it, and by --verify on image and batch, which pass their own.
TEST_F(VerifyCommandTest, VolumeNameOptionChecksTheLabelAndWithoutItTheLabelIsANote)
{
  // The disc title "Le Film" in this metadata file is what 'auto' turns into the label, as the
  // failing 'auto' case below expects.
  FDir.WriteFile("movie/BDMV/META/DL/bdmt_eng.xml",
                 "<disclib xmlns:di=\"urn:BDA:bdmv;discinfo\"><di:title><di:name>Le Film</di:name></di:title></disclib>");
  ASSERT_EQ(Cli({"image", "--volume-name", "MY DISC", Path("movie"), Path("named.iso")}).ExitCode, 0);
  ASSERT_EQ(Cli({"image", "--volume-name", "auto", Path("movie"), Path("auto.iso")}).ExitCode, 0);
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char *Says;
  };
  // Without --volume-name, the label is only reported as a note. A matching name or 'auto' passes.
  // 'auto' against the named image fails on the logical volume identifier, and a one-letter change
  // ("DISK") fails on the file set identifier.
  const TCase cases[] = {
      {{"verify", Path("named.iso"), Path("movie")}, 0, "Note: the volume label is 'MY DISC'"},
      {{"verify", "--volume-name", "MY DISC", Path("named.iso"), Path("movie")}, 0, "OK: "},
      {{"verify", "--volume-name=auto", Path("auto.iso"), Path("movie")}, 0, "OK: "},
      {{"verify", "--volume-name", "auto", Path("named.iso"), Path("movie")}, 1,
       "the logical volume identifier holds 'MY DISC', the label is to be 'Le Film'"},
      {{"verify", "--volume-name", "MY DISK", Path("named.iso"), Path("movie")}, 1,
       "the file set identifier holds 'MY DISC', the label is to be 'MY DISK'"},
  };
  for (const TCase &c : cases) {
    const TProcessResult result = Cli(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Describe(c.Arguments);
    EXPECT_NE(result.Out.find(c.Says), std::string::npos) << result.Describe(c.Arguments);
    // A passing check that was given --volume-name has already compared the label, so it prints no
    // separate label note.
    if (c.ExitCode == 0 && c.Arguments[1] == "--volume-name") {
      EXPECT_EQ(result.Out.find("volume label"), std::string::npos) << result.Out;
    }
  }

  const std::vector<std::string> build{"image", "--verify", "--volume-name", "auto", Path("movie"), Path("v.iso")};
  const TProcessResult checked = Cli(build);
  EXPECT_EQ(checked.ExitCode, 0) << checked.Describe(build);
  // image --verify passes the label it built with to its check, so no label note appears on
  // stderr.
  EXPECT_EQ(checked.Err.find("volume label"), std::string::npos) << "the build's own label is checked: " << checked.Err;
}

// A passing check's notes (the label it found, the titles) are "note" events:
// a script that alerts on "warning" is not alerted by every passing image.
// So are the notes of `image`, which the text form leaves out with --quiet.
TEST_F(VerifyCommandTest, JsonNotesOfAPassingCheckAreNoWarnings)
{
  ASSERT_EQ(Cli({"image", "--volume-name", "MY DISC", Path("movie"), Path("named.iso")}).ExitCode, 0);
  const std::vector<std::string> verify{"verify", "--json", Path("named.iso"), Path("movie")};
  const TProcessResult checked = Cli(verify);
  ASSERT_EQ(checked.ExitCode, 0) << checked.Describe(verify);
  const auto events = JsonEvents(checked.Out);
  // A passing check must produce no "warning" events at all. The label it found comes as a "note".
  EXPECT_EQ(MessagesOf(events, "warning"), std::vector<std::string>{}) << checked.Out;
  const std::vector<std::string> notes = MessagesOf(events, "note");
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                          [](const std::string &ANote) { return ANote.find("volume label is 'MY DISC'") != std::string::npos; }))
      << checked.Out;
  ASSERT_FALSE(events.empty());
  // The last JSON line of a run is its "summary" event.
  EXPECT_EQ(events.back().first, "summary") << checked.Out;

  // A label longer than the primary volume identifier: a note in the text
  // form (gone with --quiet), so a note here too.
  const std::string longName = "A VOLUME NAME FAR LONGER THAN THIRTY";
  // The name is 36 characters, longer than the 32-byte ISO 9660 primary volume identifier, so the
  // build reports that it had to be shortened, as a note.
  const std::vector<std::string> build{"image", "--json", "--volume-name", longName, Path("movie"), Path("long.iso")};
  const TProcessResult built = Cli(build);
  ASSERT_EQ(built.ExitCode, 0) << built.Describe(build);
  const auto buildEvents = JsonEvents(built.Out);
  EXPECT_EQ(MessagesOf(buildEvents, "warning"), std::vector<std::string>{}) << built.Out;
  const std::vector<std::string> buildNotes = MessagesOf(buildEvents, "note");
  EXPECT_TRUE(std::any_of(buildNotes.begin(), buildNotes.end(),
                          [](const std::string &ANote) { return ANote.find("is longer than") != std::string::npos; }))
      << built.Out;
}

// What the build left out or added on purpose is a difference to a verify
// told nothing of it, and none once given the options the image was made with.
TEST_F(VerifyCommandTest, BuildOptionsGivenToVerifyAcceptWhatTheBuildLeftOutOrAdded)
{
  FDir.WriteFile("movie/AACS/Unit_Key_RO.inf", "keys");
  struct TCase {
    const char *Name;
    std::vector<std::string> Build;
    bool ReadOnlySource;
    std::string Image;
    std::vector<std::string> VerifyOptions;
    const char *Difference;
  };
  // The verify patterns differ in letter case from the build's ("aacs" against "AACS", "*.inf"
  // against "*.INF"), and the check is still expected to pass with them. The third case adds
  // BDMV/PLAYLIST to the image while the source is mounted read-only.
  const std::vector<TCase> cases{
      {"image --exclude", {"image", "--exclude", "AACS", Path("movie"), Path("excluded.iso")}, false,
       Path("excluded.iso"), {"--exclude", "aacs"}, "AACS"},
      {"batch --exclude", {"batch", "--no-complete-bdmv", "--exclude", "*.INF", "-o", Path("batch"), Path("movie")},
       false, Path("batch/movie.iso"), {"--exclude", "*.inf"}, "Unit_Key_RO.inf"},
      {"batch --complete-bdmv, read-only source",
       {"batch", "--complete-bdmv", "--exclude", "AACS", "-o", Path("completed"), Path("movie")}, true,
       Path("completed/movie.iso"), {"--exclude", "AACS", "--complete-bdmv"}, "BDMV/PLAYLIST"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    {
      // The bind mount lives only inside this block, so it is released after the build and before
      // the two verify runs.
      std::unique_ptr<TReadOnlyBind> readOnly;
      if (c.ReadOnlySource) {
        readOnly = std::make_unique<TReadOnlyBind>(FDir / "movie");
        // The last case: the others have run.
        if (!readOnly->Error().empty())
          GTEST_SKIP() << "no read-only bind mount here: " << readOnly->Error();
      }
      const TProcessResult built = Cli(c.Build);
      ASSERT_EQ(built.ExitCode, 0) << built.Describe(c.Build);
    }
    // Checked after every case: neither the exclusions nor completing BDMV may write anything into
    // the source folder.
    ASSERT_FALSE(fs::exists(FDir / "movie/BDMV/PLAYLIST")) << "the source stays as it was";

    const std::vector<std::string> plain{"verify", c.Image, Path("movie")};
    const TProcessResult without = Cli(plain);
    // Told nothing of the build's options, verify exits 1 and names the excluded or added path as
    // a difference.
    EXPECT_EQ(without.ExitCode, 1) << without.Describe(plain);
    EXPECT_NE(without.Out.find(c.Difference), std::string::npos) << without.Out;

    std::vector<std::string> given{"verify"};
    given.insert(given.end(), c.VerifyOptions.begin(), c.VerifyOptions.end());
    given.insert(given.end(), {c.Image, Path("movie")});
    const TProcessResult with = Cli(given);
    // Given the options the image was built with, the same image and folder verify cleanly with
    // exit 0.
    EXPECT_EQ(with.ExitCode, 0) << with.Describe(given);
  }
}

} // namespace
