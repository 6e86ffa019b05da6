// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli batch as a user runs it: the built program in a child process.

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

class BatchCommandTest : public ::testing::Test {
protected:
  void MakeMovie(const std::string &AFolder) const
  {
    FDir.WriteFile(AFolder + "/BDMV/STREAM/00000.m2ts", PatternBytes(200 * 1024, AFolder.size()));
  }
  std::vector<std::string> Environment() const
  {
    return {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"};
  }
  TProcessResult Run(std::vector<std::string> AArguments) const
  {
    AArguments.insert(AArguments.begin(), {OSTRAIL_CLI, "batch"});
    return RunProcess(AArguments, Environment());
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-batch"};
};

TEST_F(BatchCommandTest, ADryRunListsTheSortedNumberedJobsAndWritesNothing)
{
  MakeMovie("movies/Zeta");
  MakeMovie("movies/shelf/alpha  one");
  MakeMovie("movies/Mid");
  MakeMovie("movies/shelf/Zeta");
  FDir.MakeDir("config");

  const TProcessResult result = Run({"-o", Path("out"), "--dry-run", "--space-to-dot", Path("movies/")});

  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // Rows in the list's order; the numbers by the bytes of the paths ('Z' before 's'); each
  // with its image's size and disc (the sizes themselves: ImageSizeTest).
  const std::pair<std::string, std::string> expected[] = {{"   1  ", Path("movies/Mid") + "  ->  Mid.iso\n"},
                                                          {"   2  ", Path("movies/shelf/alpha  one") + "  ->  alpha.one.iso\n"},
                                                          {"   3  ", Path("movies/shelf/Zeta") + "  ->  Zeta (2).iso\n"},
                                                          {"   4  ", Path("movies/Zeta") + "  ->  Zeta.iso\n"},
                                                          {"total: ", "in 4 image(s)\n"}};
  std::size_t at = 0;
  for (const auto &[start, end] : expected) {
    at = result.Out.find("\n" + start, at);
    ASSERT_NE(at, std::string::npos) << start << " in:\n" << result.Out;
    const std::string line = result.Out.substr(at + 1, result.Out.find('\n', at + 1) - at);
    EXPECT_TRUE(line.ends_with(end)) << line;
    if (start != "total: ") {
      EXPECT_EQ(line.substr(start.size(), 20), "     0.00 GiB  BD-25") << line;
    }
    ++at;
  }
  EXPECT_FALSE(fs::exists(FDir / "out"));
  EXPECT_FALSE(fs::exists(FDir / "movies/Mid/CERTIFICATE"));
  EXPECT_TRUE(fs::is_empty(FDir / "config")) << "the command line never writes settings";
}

TEST_F(BatchCommandTest, ADryRunOverLinksIntoSysAndProcEnds)
{
  if (!fs::is_directory("/sys/block") || !fs::is_directory("/proc/self"))
    GTEST_SKIP() << "no /sys or /proc on this machine";
  MakeMovie("movies/film");
  FDir.MakeSymlink("movies/sys", "/sys");
  FDir.MakeSymlink("movies/proc", "/proc");

  // Without an end the search would run until killed: the bound turns that into a failure.
  const TProcessResult result =
      RunProcess({"timeout", "60", OSTRAIL_CLI, "batch", "-o", Path("out"), "--dry-run", Path("movies")},
                 Environment());

  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Out.find("  " + Path("movies/film") + "  ->  film.iso\ntotal: "), std::string::npos) << result.Out;
}

TEST_F(BatchCommandTest, UnusableArgumentsAreRefusedWithTheReason)
{
  MakeMovie("movies/film");
  FDir.MakeDir("empty");
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Message;
  };
  const TCase cases[] = {
      {{"-o", Path("out")}, 2, "no FOLDER"},
      {{"-o", Path("out"), "--bogus", Path("movies")}, 2, "unknown option '--bogus'"},
      {{"-o", Path("out"), Path("nowhere")}, 2, Path("nowhere")},
      {{"-o", Path("out"), Path("movies/film/BDMV/STREAM/00000.m2ts")}, 2, "is not a folder"},
      {{Path("movies")}, 2, "no output folder"},
      {{"-o", " ", Path("movies")}, 2, "no output folder"},
      {{"-o", "", Path("movies")}, 2, "no ISOPath is stored by the window either"},
      {{"-o", Path("out"), Path("empty")}, 1, "no movie folder"},
      {{"-o", Path("out"), "--claim-timeout", "2s", Path("movies")}, 2, "duration of 3 seconds or more"},
      {{"-o", Path("out"), "--claim-timeout=10 m", Path("movies")}, 2, "not '10 m'"},
  };
  for (const TCase &item : cases) {
    const TProcessResult result = Run(item.Arguments);
    EXPECT_EQ(result.ExitCode, item.ExitCode) << result.Describe(item.Arguments);
    EXPECT_NE(result.Err.find(item.Message), std::string::npos) << result.Describe(item.Arguments);
  }
  EXPECT_FALSE(fs::exists(FDir / "out"));
}

// The window's end message is the window's: the command line speaks
// English in every locale and ends with its summary.
TEST_F(BatchCommandTest, EndsWithTheEnglishSummaryWhateverTheLocale)
{
  MakeMovie("movies/Film");
  for (const char *locale : {"LANG=en_US.UTF-8", "LANG=de_DE.UTF-8", "LANG=zh_CN.UTF-8"}) {
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), {"LC_ALL=", "LANGUAGE=", locale});
    const TProcessResult result =
        RunProcess({OSTRAIL_CLI, "batch", "-o", Path("out"), Path("movies")}, environment);
    ASSERT_EQ(result.ExitCode, 0) << locale << ": " << result.Describe({});
    EXPECT_EQ(result.Out.find("执行结束"), std::string::npos) << locale << ": " << result.Out;
    EXPECT_NE(result.Out.find("\nEnd of the run.\n   1  done         " + Path("movies/Film") + "  ->  " +
                              Path("out/Film.iso") + "\n"),
              std::string::npos)
        << locale << ": " << result.Out;
  }
}

TEST_F(BatchCommandTest, ImagesEveryMovieAndReportsEachOne)
{
  MakeMovie("movies/b/Film B");
  MakeMovie("movies/Film A");

  const TProcessResult result = Run({"-o", Path("out"), Path("movies")});

  ASSERT_EQ(result.ExitCode, 0) << result.Describe({});
  EXPECT_NE(result.Out.find("\nEnd of the run.\n"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("   1  done         " + Path("movies/b/Film B") + "  ->  " + Path("out/Film B.iso")),
            std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("   2  done         " + Path("movies/Film A")), std::string::npos) << result.Out;
  for (const char *movie : {"b/Film B", "Film A"}) {
    EXPECT_TRUE(fs::is_directory(FDir / "movies" / movie / "CERTIFICATE/BACKUP")) << "completion is on by default";
    const fs::path image = FDir / "out" / (fs::path(movie).filename().string() + ".iso");
    EXPECT_TRUE(UdfReadMatchesSource(image, FDir / "movies" / movie));
  }
}

// `ostrail-cli batch ... | head -1`: the closed output is met by the next line
// written, and what is said then is true. head takes the job list and goes;
// the run's next line on stdout is its end, after every image was finished,
// so the images stand and nothing says one was lost. A reader gone before the
// job list is written stops the run before its first image.
TEST_F(BatchCommandTest, AClosedOutputIsMetAtTheNextLineAndNoMessageClaimsLostWork)
{
  MakeMovie("movies/One");
  MakeMovie("movies/Two");
  struct TCase {
    const char *Name;
    const char *Pipeline; // $0 the program, $1 OUTDIR, $2 FOLDER, $3 the stderr file
    bool Imaged;
    const char *Says;
  };
  const TCase cases[] = {
      {"head -1", R"("$0" batch -o "$1" "$2" 2>"$3" | head -1 >/dev/null; exit "${PIPESTATUS[0]}")", true,
       "Stopped (the output was closed) after the run: every image it made is finished."},
      {"a reader gone before the job list",
       R"({ sleep 0.5; exec "$0" batch -o "$1" "$2" 2>"$3"; } | true; exit "${PIPESTATUS[0]}")", false,
       "ostrail-cli batch: the run was stopped because the output was closed (broken pipe)"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(FDir / "out");
    const TProcessResult result = RunProcess(
        {"bash", "-c", c.Pipeline, OSTRAIL_CLI, Path("out"), Path("movies"), Path("err")}, Environment());
    const std::string err = ReadWholeFile(FDir / "err");
    EXPECT_EQ(result.ExitCode, 128 + SIGPIPE) << err;
    EXPECT_NE(err.find(c.Says), std::string::npos) << err;
    EXPECT_EQ(err.find("will not be finished"), std::string::npos) << "no image was being made: " << err;
    for (const char *movie : {"One", "Two"}) {
      const fs::path image = FDir / "out" / (std::string(movie) + ".iso");
      EXPECT_EQ(fs::exists(image), c.Imaged) << image;
      if (c.Imaged) {
        EXPECT_TRUE(UdfReadMatchesSource(image, FDir / "movies" / movie));
      }
    }
    if (fs::exists(FDir / "out")) {
      for (const auto &entry : fs::directory_iterator(FDir / "out"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
  }
}

std::size_t Occurrences(const std::string &AText, const std::string &APart)
{
  std::size_t count = 0;
  for (auto at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1))
    ++count;
  return count;
}

TEST_F(BatchCommandTest, DiscLabelsWarningsAndExclusionsAreShownOncePerMovie)
{
  MakeMovie("movies/Titled");
  FDir.WriteFile("movies/Titled/BDMV/META/DL/bdmt_eng.xml",
                 "<disclib xmlns:di=\"urn:BDA:bdmv;discinfo\"><di:title><di:name> The Title </di:name></di:title></disclib>");
  FDir.WriteFile("movies/Titled/AACS/Unit_Key_RO.inf", "keys");
  FDir.WriteFile("movies/Titled/ANY!/x", "x");
  MakeMovie("movies/Stale");
  FDir.WriteFile("movies/Stale/aacs/Unit_Key_RO.inf", "keys");
  FDir.WriteFile("movies/Stale/notes.txt", "notes");

  const TProcessResult result =
      Run({"-o", Path("out"), "--volume-name", "auto", "--exclude", "ANY!", "--exclude=*.TXT", Path("movies")});

  ASSERT_EQ(result.ExitCode, 0) << result.Describe({});
  EXPECT_EQ(TUdfReadImage(FDir / "out/Titled.iso").VolumeId(), "The Title");
  EXPECT_EQ(TUdfReadImage(FDir / "out/Stale.iso").VolumeId(), "Stale");
  EXPECT_EQ(Occurrences(result.Err, "warning: "), 2u) << result.Err;
  EXPECT_EQ(Occurrences(result.Err, "[1/2] warning: " + Path("movies/Stale") + ": folder 'aacs' is present"), 1u)
      << result.Err;
  EXPECT_EQ(Occurrences(result.Err, "[2/2] warning: " + Path("movies/Titled") + ": folder 'AACS'"), 1u) << result.Err;
  EXPECT_EQ(Occurrences(result.Err, "left out of the image (--exclude): " + Path("movies/Titled/ANY!") + "\n"), 1u)
      << result.Err;
  EXPECT_EQ(Occurrences(result.Err, "left out of the image (--exclude): " + Path("movies/Stale/notes.txt") + "\n"), 1u)
      << result.Err;
  EXPECT_EQ(Occurrences(result.Out, "warning"), 0u) << "the end message stays one line here: " << result.Out;
  const TTree titled = TUdfReadImage(FDir / "out/Titled.iso").Tree();
  EXPECT_TRUE(titled.contains("AACS") && !titled.contains("ANY!"));

  // --exclude AACS takes the folder, and the warning about it, away.
  const TProcessResult excluded = Run({"-o", Path("out2"), "--exclude", "AACS", Path("movies")});
  ASSERT_EQ(excluded.ExitCode, 0) << excluded.Describe({});
  EXPECT_EQ(Occurrences(excluded.Err, "warning: "), 0u) << excluded.Err;
  EXPECT_EQ(Occurrences(excluded.Err, "left out of the image (--exclude): " + Path("movies/Stale/aacs") + "\n"), 1u)
      << excluded.Err;
  EXPECT_FALSE(TUdfReadImage(FDir / "out2/Stale.iso").Tree().contains("aacs"));
  EXPECT_EQ(TUdfReadImage(FDir / "out2/Stale.iso").VolumeId(), "BDAREA") << "without the option";
  EXPECT_TRUE(fs::is_directory(FDir / "movies/Stale/aacs")) << "the source keeps it";

  for (const auto &arguments : std::vector<std::vector<std::string>>{
           {"-o", Path("out"), "--volume-name", "Mine", Path("movies")}, {"-o", Path("out"), "--exclude", "/", Path("movies")}}) {
    const TProcessResult refused = Run(arguments);
    EXPECT_EQ(refused.ExitCode, 2) << refused.Describe(arguments);
  }
}

TEST_F(BatchCommandTest, ARerunWithSkipExistingSaysOneLinePerKeptImageAndShowsNoEmptyProgress)
{
  MakeMovie("movies/One");
  MakeMovie("movies/Two");
  ASSERT_EQ(Run({"-o", Path("out"), Path("movies")}).ExitCode, 0);

  const TProcessResult rerun = Run({"--skip-existing", "-o", Path("out"), Path("movies")});

  ASSERT_EQ(rerun.ExitCode, 0) << rerun.Describe({});
  EXPECT_EQ(Occurrences(rerun.Err, "[1/2] skipped: " + Path("movies/One") + ": the image exists and is up to date\n"),
            1u)
      << rerun.Err;
  EXPECT_EQ(Occurrences(rerun.Err, "[2/2] skipped: " + Path("movies/Two") + ": "), 1u) << rerun.Err;
  EXPECT_EQ(Occurrences(rerun.Err, "MiB/s"), 0u) << "a kept image got a progress line: " << rerun.Err;
}

TEST_F(BatchCommandTest, StoredSettingsFillInMissingOptionsAndStayUnchanged)
{
  MakeMovie("movies/Film A");
  const std::string settings = "[Ostrail]\nISOPath=" + Path("stored out") +
                               "\nSpaceToDot=1\nForceBDMVFolder=0\nVolumeNameFromMovie=1\n";
  FDir.WriteFile("config/Ostrail/Ostrail.ini", settings);

  const TProcessResult result = Run({Path("movies")});

  ASSERT_EQ(result.ExitCode, 0) << result.Describe({});
  EXPECT_TRUE(fs::is_regular_file(FDir / "stored out/Film.A.iso"));
  EXPECT_EQ(TUdfReadImage(FDir / "stored out/Film.A.iso").VolumeId(), "Film.A");
  EXPECT_FALSE(fs::exists(FDir / "movies/Film A/CERTIFICATE"));
  EXPECT_EQ(ReadWholeFile(FDir / "config/Ostrail/Ostrail.ini"), settings);

  // An empty -o (a script's unset variable) never falls back to the stored
  // folder, and the message names the folder that is stored.
  const TProcessResult empty = Run({"-o", "", Path("movies")});
  EXPECT_EQ(empty.ExitCode, 2) << empty.Describe({});
  EXPECT_NE(empty.Err.find("-o '' names no output folder: give -o OUTDIR, or leave -o out for the one the window "
                           "stores, '" + Path("stored out") + "'\nTry 'ostrail-cli batch --help'"),
            std::string::npos)
      << empty.Err;

  const TProcessResult overridden = Run(
      {"--no-space-to-dot", "--complete-bdmv", "--volume-name", "BDAREA", "-o", Path("out"), Path("movies")});
  ASSERT_EQ(overridden.ExitCode, 0) << overridden.Describe({});
  EXPECT_TRUE(fs::is_regular_file(FDir / "out/Film A.iso"));
  EXPECT_EQ(TUdfReadImage(FDir / "out/Film A.iso").VolumeId(), "BDAREA");
  EXPECT_TRUE(fs::is_directory(FDir / "movies/Film A/CERTIFICATE"));
}

TEST_F(BatchCommandTest, AnOutputFolderInsideAMovieIsNeverPartOfItsImageAndASecondRunChangesNothing)
{
  MakeMovie("bs/A");
  MakeMovie("bs/B");
  MakeMovie("bs/C");
  std::uintmax_t firstSize = 0;
  for (int run = 1; run <= 2; ++run) {
    const TProcessResult result = Run({"-o", Path("bs/C/iso"), Path("bs")});
    ASSERT_EQ(result.ExitCode, 0) << "run " << run << ": " << result.Describe({});
    TTree expected = ScanSourceTree(FDir / "bs/C", false);
    for (const char *ours : {"iso", "iso/A.iso", "iso/B.iso", "iso/C.iso"})
      EXPECT_EQ(expected.erase(ours), 1u) << ours;
    EXPECT_TRUE(SameTree(expected, TUdfReadImage(FDir / "bs/C/iso/C.iso").Tree(), "libudfread")) << "run " << run;
    for (const char *movie : {"A", "B"})
      EXPECT_TRUE(UdfReadMatchesSource(FDir / "bs/C/iso" / (std::string(movie) + ".iso"), FDir / "bs" / movie));
    const std::uintmax_t size = fs::file_size(FDir / "bs/C/iso/C.iso");
    if (run == 1)
      firstSize = size;
    else
      EXPECT_EQ(size, firstSize) << "the second run changed the size of C's image";
  }
}

// An output folder inside a movie folder that holds files of its own (a
// note, a checksum list) is still no part of the movie: each image it
// receives moves its time, which must not make the movie outdated.
TEST_F(BatchCommandTest, AnOutputFolderHoldingOtherFilesInsideAMovieNeverMakesItOutdated)
{
  MakeMovie("bs/A");
  MakeMovie("bs/C");
  FDir.WriteFile("bs/C/iso/notes.txt", "images of this shelf");
  ASSERT_EQ(Run({"-o", Path("bs/C/iso"), Path("bs")}).ExitCode, 0);
  TTree expected = ScanSourceTree(FDir / "bs/C", false);
  for (const char *ours : {"iso", "iso/notes.txt", "iso/A.iso", "iso/C.iso"})
    EXPECT_EQ(expected.erase(ours), 1u) << ours;
  EXPECT_TRUE(SameTree(expected, TUdfReadImage(FDir / "bs/C/iso/C.iso").Tree(), "libudfread"));
  for (int run = 2; run <= 3; ++run) {
    const TProcessResult result = Run({"--skip-existing", "-o", Path("bs/C/iso"), Path("bs")});
    ASSERT_EQ(result.ExitCode, 0) << "run " << run << ": " << result.Describe({});
    EXPECT_NE(result.Err.find("skipped: " + Path("bs/C") + ": the image exists and is up to date"), std::string::npos)
        << "run " << run << " built C again: " << result.Err;
  }
}

TEST_F(BatchCommandTest, KeepingGoingTheOtherMoviesAreImagedAndTheSummarySaysWhichFailed)
{
  MakeMovie("movies/a");
  MakeMovie("movies/b");
  MakeMovie("movies/c");
  FDir.MakeSymlink("movies/b/BDMV/gone", "no-such-file");

  const TProcessResult result = Run({"--keep-going", "-o", Path("out"), Path("movies")});

  EXPECT_EQ(result.ExitCode, 1) << result.Describe({});
  EXPECT_NE(result.Out.find("   1  done         " + Path("movies/a")), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("   2  failed       " + Path("movies/b") + ": Dangling link"), std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("   3  done         " + Path("movies/c")), std::string::npos) << result.Out;
  EXPECT_NE(result.Err.find("[2/3] failed: " + Path("movies/b")), std::string::npos) << result.Err;
  EXPECT_TRUE(UdfReadMatchesSource(FDir / "out/c.iso", FDir / "movies/c"));
  EXPECT_FALSE(fs::exists(FDir / "out/b.iso"));
}

// A folder name as long as the file system allows gives an image name the
// file system can hold: the movie is imaged, under the name --dry-run lists.
TEST_F(BatchCommandTest, AMovieWhoseFolderNameFillsTheFileSystemsLimitIsImaged)
{
  const std::string name = std::string(250, 'x') + "\xC3\xA4\xC3\xA4"; // 254 bytes
  MakeMovie("movies/" + name);
  const TProcessResult dryRun = Run({"--dry-run", "-o", Path("out"), Path("movies")});
  ASSERT_EQ(dryRun.ExitCode, 0) << dryRun.Describe({});
  const TProcessResult result = Run({"-o", Path("out"), Path("movies")});
  ASSERT_EQ(result.ExitCode, 0) << result.Describe({});
  ASSERT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 1);
  const fs::path image = fs::directory_iterator(FDir / "out")->path();
  EXPECT_LE(image.filename().string().size(), 255u);
  EXPECT_EQ(image.filename().string(), std::string(243, 'x') + ".iso");
  EXPECT_NE(dryRun.Out.find("->  " + image.filename().string() + "\n"), std::string::npos) << dryRun.Out;
  EXPECT_TRUE(UdfReadMatchesSource(image, FDir / "movies" / name));
}

// A link at an image name that leads out of the output folder keeps its
// name: the movie gets the next one, and nothing is written through it.
TEST_F(BatchCommandTest, AnImageLinkAnotherUserPlantedInASharedOutputFolderIsPassedBy)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can act as a second user";
  MakeMovie("movies/C");
  fs::permissions(FDir.Path(), fs::perms(0755));
  const fs::path shared = FDir.MakeDir("shared");
  fs::permissions(shared, fs::perms(01777));
  const fs::path important = FDir.WriteFile("private/important.iso", "precious");
  fs::permissions(FDir / "private", fs::perms(0700));
  const std::string planted = MakeSymlinkAsNobody(Path("shared/C.iso"), important.string());
  if (!planted.empty())
    GTEST_SKIP() << planted;

  const TProcessResult result = Run({"-o", shared.string(), Path("movies")});

  EXPECT_EQ(result.ExitCode, 0) << result.Describe({});
  EXPECT_NE(result.Out.find("   1  done         " + Path("movies/C") + "  ->  " + Path("shared/C (2).iso")),
            std::string::npos)
      << result.Out;
  EXPECT_TRUE(UdfReadMatchesSource(shared / "C (2).iso", FDir / "movies/C"));
  EXPECT_EQ(ReadWholeFile(important), "precious");
  EXPECT_TRUE(HiddenNames(FDir / "private").empty());
  EXPECT_TRUE(fs::is_symlink(shared / "C.iso"));
}

TEST_F(BatchCommandTest, AFailedMovieEndsTheRunWithExitOneAndASummary)
{
  MakeMovie("movies/a");
  MakeMovie("movies/b");
  FDir.WriteFile("out", "a file where the output folder should be");

  const TProcessResult result = Run({"-o", Path("out"), Path("movies")});

  EXPECT_EQ(result.ExitCode, 1) << result.Describe({});
  EXPECT_NE(result.Out.find("   1  failed       " + Path("movies/a") + ": "), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("   2  not started  " + Path("movies/b")), std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.find("Ostrail执行结束"), std::string::npos) << result.Out;
}

// A child whose stderr the test reads line by line while it runs.
class TChild {
public:
  TChild(const std::vector<std::string> &AArgv, const std::vector<std::string> &AEnvironment)
  {
    int errPipe[2];
    if (pipe(errPipe) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv, envp;
    for (const std::string &argument : AArgv)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = AEnvironment;
    for (char **variable = environ; *variable; ++variable)
      environment.push_back(*variable); // earlier entries win in getenv
    for (const std::string &variable : environment)
      envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);
    const int error = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(errPipe[1]);
    FErr = errPipe[0];
    if (error != 0)
      throw std::runtime_error("cannot start " + AArgv[0]);
  }
  ~TChild()
  {
    close(FErr);
    if (FPid > 0)
      Wait();
  }

  // Reads stderr until a line starting with APrefix has come, or the end.
  bool WaitForLine(const std::string &APrefix)
  {
    for (;;) {
      const std::size_t lineEnd = FErrText.find('\n', FScanned);
      if (lineEnd != std::string::npos) {
        const bool found = FErrText.compare(FScanned, APrefix.size(), APrefix) == 0;
        FScanned = lineEnd + 1;
        if (found)
          return true;
        continue;
      }
      if (!ReadMore())
        return false;
    }
  }
  void Signal(int ASignal) const { kill(FPid, ASignal); }
  // The wait status.
  int Wait()
  {
    while (ReadMore()) {
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }
  const std::string &ErrText() const { return FErrText; }

private:
  bool ReadMore()
  {
    char buffer[4096];
    const ssize_t count = read(FErr, buffer, sizeof buffer);
    if (count <= 0)
      return false;
    FErrText.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  pid_t FPid = -1;
  int FErr = -1;
  std::string FErrText;
  std::size_t FScanned = 0;
};

class BatchCommandStopTest : public BatchCommandTest, public ::testing::WithParamInterface<int> {};

// Ctrl+C, kill, or a closed terminal (SIGHUP): the run stops at the next
// chunk and leaves no unfinished image behind.
TEST_P(BatchCommandStopTest, ASignalStopsTheRunAtTheNextChunk)
{
  // Sparse, so the image is several 64 MiB chunks but the source costs no disk.
  FDir.WriteSparseFile("movies/big/BDMV/STREAM/00000.m2ts", 400LL * 1024 * 1024, {{0, "start"}});
  MakeMovie("movies/small");
  TChild child({OSTRAIL_CLI, "batch", "-o", Path("out"), Path("movies")}, Environment());

  ASSERT_TRUE(child.WaitForLine("[1/2]")) << child.ErrText();
  child.Signal(GetParam());
  const int status = child.Wait();

  // Ended by that signal once it had cleaned up, as a shell loop needs to see.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status << "\n" << child.ErrText();
  EXPECT_NE(child.ErrText().find("Stopping"), std::string::npos) << child.ErrText();
  EXPECT_EQ(child.ErrText().find("[2/2]"), std::string::npos) << "the second movie was started: " << child.ErrText();
  EXPECT_FALSE(fs::exists(FDir / "out/small.iso"));
  EXPECT_FALSE(fs::exists(FDir / "out/big.iso")) << "a stopped image must not take its name";
  for (const auto &entry : fs::directory_iterator(FDir / "out"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchCommandStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &AInfo) { return std::string(sigabbrev_np(AInfo.param)); });

} // namespace
