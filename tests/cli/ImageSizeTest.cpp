// SPDX-License-Identifier: GPL-3.0-or-later
// Sizes before work, as a user meets them on the command line: the sizes a
// dry run lists are the images' own, and a size limit stops an image that
// would be larger before a byte of it is written (image, batch, mount).

#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t BD25 = 25'025'314'816;

class ImageSizeTest : public ::testing::Test {
protected:
  TProcessResult Cli(std::vector<std::string> AArguments) const
  {
    AArguments.insert(AArguments.begin(), OSTRAIL_CLI);
    return RunProcess(AArguments, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"});
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }
  // A movie of 26 GB that takes no room: its stream is a hole.
  void MakeSparseMovie(const std::string &AFolder) const
  {
    FDir.WriteFile(AFolder + "/BDMV/index.bdmv", "INDX0200");
    FDir.WriteFile(AFolder + "/BDMV/STREAM/00002.m2ts", PatternBytes(1 << 20, 2));
    const fs::path stream = FDir.WriteFile(AFolder + "/BDMV/STREAM/00001.m2ts", "");
    fs::resize_file(stream, 26'000'000'000ULL);
  }
  // folder -> planned size, from the jobs event of a dry run.
  std::map<std::string, std::int64_t> DryRunSizes(const std::vector<std::string> &AOptions) const
  {
    std::vector<std::string> arguments{"batch", "--dry-run", "--json", "-o", Path("out")};
    arguments.insert(arguments.end(), AOptions.begin(), AOptions.end());
    arguments.push_back(Path("movies"));
    const TProcessResult result = Cli(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    std::map<std::string, std::int64_t> sizes;
    const QJsonObject jobs = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).object();
    EXPECT_EQ(jobs["event"].toString(), QStringLiteral("jobs")) << result.Out;
    std::int64_t total = 0;
    for (const QJsonValue &job : jobs["jobs"].toArray()) {
      sizes[job["folder"].toString().toStdString()] = job["size"].toInteger(-1);
      total += job["size"].toInteger();
      EXPECT_EQ(job["disc"].toString(), QStringLiteral("BD-25")) << result.Out;
    }
    EXPECT_EQ(jobs["total_size"].toInteger(), total);
    return sizes;
  }

  TTempDir FDir{"ostrail-cli-size"};
};

// Every shape of movie the writer lays out differently: folders the build
// completes, a folder deep in the tree, files of every size class, a name
// the image must convert; with and without what the options change.
TEST_F(ImageSizeTest, TheSizesOfADryRunAreTheImagesSizesToTheByte)
{
  FDir.WriteFile("movies/Plain/BDMV/STREAM/00000.m2ts", PatternBytes(3 * 1024 * 1024 + 17, 1));
  FDir.WriteFile("movies/Plain/BDMV/index.bdmv", PatternBytes(120, 2));
  FDir.WriteFile("movies/Empty files/BDMV/STREAM/00000.m2ts", "");
  FDir.WriteFile("movies/Empty files/BDMV/JAR/00000/a/b/c/d.jar", PatternBytes(2048, 3));
  FDir.WriteFile("movies/Empty files/BDMV/AACS/Unit_Key_RO.inf", PatternBytes(4096, 4));
  for (int i = 0; i < 300; ++i) // a directory of many blocks
    FDir.WriteFile("movies/Many/BDMV/CLIPINF/" + std::to_string(10000 + i) + ".clpi", PatternBytes(300, i));
  FDir.WriteFile("movies/Ünïcödé ☃/BDMV/STREAM/00000.m2ts", PatternBytes(70000, 5));
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"--no-complete-bdmv", "--exclude", "AACS", "--space-to-dot"},
  };
  for (const auto &options : optionSets) {
    fs::remove_all(FDir / "out");
    const std::map<std::string, std::int64_t> planned = DryRunSizes(options);
    ASSERT_EQ(planned.size(), 4u);
    EXPECT_FALSE(fs::exists(FDir / "out")) << "a dry run writes nothing";

    std::vector<std::string> arguments{"batch", "--json", "-o", Path("out")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(Path("movies"));
    const TProcessResult result = Cli(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    int images = 0;
    std::istringstream lines(result.Out);
    for (std::string line; std::getline(lines, line);) {
      const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (event["event"].toString() != u"end")
        continue;
      const std::string folder = event["folder"].toString().toStdString();
      const fs::path image = event["image"].toString().toStdString();
      ASSERT_TRUE(planned.contains(folder)) << folder;
      EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(image)), planned.at(folder)) << folder;
      ++images;
    }
    EXPECT_EQ(images, 4) << result.Out;
  }
}

struct TLimitCase {
  const char *Name;
  std::vector<std::string> Arguments; // {LIB}, {OUT} stand for the folders
  std::string Out;                    // the folder that must stay empty
};

class ImageSizeLimitTest : public ImageSizeTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(ImageSizeLimitTest, AMovieOf26GBOverBd25FailsBeforeAByteIsWritten)
{
  MakeSparseMovie("movies/Big");
  FDir.MakeDir("out");
  std::vector<std::string> arguments;
  for (const std::string &argument : GetParam().Arguments)
    arguments.push_back(argument == "{LIB}"   ? Path("movies")
                        : argument == "{BIG}" ? Path("movies/Big")
                        : argument == "{OUT}" ? Path("out")
                                              : argument);

  const TProcessResult result = Cli(arguments);

  EXPECT_EQ(result.ExitCode, 1) << result.Describe(arguments);
  const std::string said = result.Out + result.Err;
  EXPECT_NE(said.find("more than the size limit of " + std::to_string(BD25) + " bytes (23.31 GiB, BD-25)"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("BDMV/STREAM/00001.m2ts, 26000000000 bytes"), std::string::npos)
      << "the largest file, which --exclude could leave out: " << said;
  EXPECT_TRUE(fs::is_empty(FDir / GetParam().Out)) << "nothing was written";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ImageSizeLimitTest,
    ::testing::Values(TLimitCase{"image", {"image", "--max-size", "bd25", "{BIG}", "{OUT}/Big.iso"}, "out"},
                      TLimitCase{"batch", {"batch", "--max-size", "bd25", "-o", "{OUT}", "{LIB}"}, "out"},
                      TLimitCase{"batch_keep_going", {"batch", "--keep-going", "--max-size=BD-25", "-o", "{OUT}", "{LIB}"}, "out"}),
    [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ImageSizeTest, ADryRunNamesTheDiscEachImageFitsAndWhatIsOverTheLimit)
{
  MakeSparseMovie("movies/Big");
  FDir.WriteFile("movies/Small/BDMV/STREAM/00000.m2ts", PatternBytes(4096, 1));

  const TProcessResult result = Cli({"batch", "--dry-run", "--max-size", "23.3GiB", "-o", Path("out"), Path("movies")});

  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Out.find("   1      24.22 GiB  BD-50    " + Path("movies/Big") + "  ->  Big.iso\n"), std::string::npos)
      << "26 GB fit no BD-25: " << result.Out;
  EXPECT_NE(result.Out.find("   2       0.00 GiB  BD-25    " + Path("movies/Small") + "  ->  Small.iso\n"), std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("\ntotal: "), std::string::npos);
  EXPECT_NE(result.Out.find("\n   1  over the size limit of 25018184499 bytes (23.30 GiB) by "), std::string::npos)
      << result.Out;
}

TEST_F(ImageSizeTest, SizeLimitsAreReadAsPeopleWriteThem)
{
  FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 1));
  struct TCase {
    std::string Limit;
    int ExitCode;
  };
  // The image is a little over 1 MiB: below or above each limit.
  const TCase cases[] = {
      {"1MiB", 1}, {"1M", 1}, {"1.5MiB", 0}, {"2000000", 0}, {"1000kB", 1}, {"2MB", 0}, {"bd25", 0},
      {"BD-128", 0}, {"1.2.3", 2}, {"", 2}, {"0", 2}, {"bd30", 2}, {"25 Gigs", 2},
  };
  for (const TCase &item : cases) {
    fs::remove_all(FDir / "out");
    const TProcessResult result = Cli({"image", "--max-size", item.Limit, Path("movie"), Path("out/movie.iso")});
    EXPECT_EQ(result.ExitCode, item.ExitCode) << item.Limit << ": " << result.Err;
    if (item.ExitCode == 2) {
      EXPECT_NE(result.Err.find("--max-size takes"), std::string::npos) << result.Err;
    }
  }
}

TEST_F(ImageSizeTest, AMountServesNoImageOverTheLimitAndSaysWhy)
{
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no usable /dev/fuse here: FUSE file systems cannot be mounted";
  MakeSparseMovie("movies/Big");
  FDir.WriteFile("movies/Small/BDMV/STREAM/00000.m2ts", PatternBytes(4096, 1));
  FDir.MakeDir("mnt");

  const TProcessResult result = Cli({"mount", "--max-size", "bd25", Path("movies"), Path("mnt")});

  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(FDir / "mnt"))
    names.push_back(entry.path().filename().string());
  RunProcess({"fusermount3", "-u", Path("mnt")});
  EXPECT_EQ(names, std::vector<std::string>{"Small.iso"});
  EXPECT_NE(result.Err.find("'" + Path("movies/Big") + "' is not served: The image of"), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("more than the size limit of " + std::to_string(BD25)), std::string::npos) << result.Err;
}

// On a terminal the line each movie rewrites ends with the whole run; a log
// (stderr to a file or pipe) keeps its lines as they were.
TEST_F(ImageSizeTest, OnATerminalTheProgressLineShowsTheWholeRunAndTheTimeLeft)
{
  for (const char *movie : {"A", "B", "C"})
    FDir.WriteFile(std::string("movies/") + movie + "/BDMV/STREAM/00000.m2ts", PatternBytes(3 << 20, 1));
  if (RunProcess({"script", "--version"}).ExitCode != 0)
    GTEST_SKIP() << "no script(1) here to give the program a terminal";
  const std::string command = std::string(OSTRAIL_CLI) + " batch -o '" + Path("out") + "' '" + Path("movies") + "'";

  const TProcessResult terminal = RunProcess({"script", "-qec", command, "/dev/null"},
                                             {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"});
  ASSERT_EQ(terminal.ExitCode, 0) << terminal.Out << terminal.Err;
  EXPECT_NE(terminal.Out.find("  |  all 2/3 movies, "), std::string::npos) << terminal.Out;
  EXPECT_NE(terminal.Out.find(" left"), std::string::npos) << terminal.Out;

  fs::remove_all(FDir / "out");
  const TProcessResult log = Cli({"batch", "-o", Path("out"), Path("movies")});
  ASSERT_EQ(log.ExitCode, 0) << log.Err;
  EXPECT_NE(log.Err.find("[3/3] 100.0%"), std::string::npos) << log.Err;
  EXPECT_EQ(log.Err.find("  |  all "), std::string::npos) << log.Err;
}

// Small faults a new user met, each a row: what was run, and what must and
// must not be said.
TEST_F(ImageSizeTest, SmallFaults)
{
  FDir.WriteFile("movies/Film/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 1));
  FDir.WriteFile("loose/notes.txt", "not a movie");
  struct TCase {
    const char *What;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Said;    // on stderr
    std::string NotSaid; // on stderr, a line that starts with it
  };
  const TCase cases[] = {
      {"a folder without BDMV",
       {"image", Path("loose"), Path("out/loose.iso")},
       0,
       "warning: '" + Path("loose") + "' holds no BDMV folder: its image is no disc a player takes; give a movie "
                                      "folder, the one that holds BDMV",
       ""},
      {"the BDMV folder itself",
       {"image", Path("movies/Film/BDMV"), Path("out/bdmv.iso")},
       0,
       "is the BDMV folder itself: its image is no disc a player takes; give the movie folder that holds it, '" +
           Path("movies/Film") + "'",
       ""},
      {"a movie folder",
       {"image", Path("movies/Film"), Path("out/film.iso")},
       0,
       "",
       "ostrail-cli image: warning"},
      {"a path that is a file",
       {"image", Path("loose/notes.txt"), Path("out/notes.iso")},
       1,
       "Local folder " + Path("loose/notes.txt") + " is not a folder",
       ""},
      {"a movie that fails before its first byte",
       {"batch", "--keep-going", "--max-size", "1k", "-o", Path("out"), Path("movies")},
       1,
       "[1/1] failed: ",
       "[1/1]    "},
  };
  for (const TCase &item : cases) {
    const TProcessResult result = Cli(item.Arguments);
    EXPECT_EQ(result.ExitCode, item.ExitCode) << item.What << ": " << result.Err;
    EXPECT_NE(result.Err.find(item.Said), std::string::npos) << item.What << ": " << result.Err;
    if (!item.NotSaid.empty()) {
      EXPECT_EQ(("\n" + result.Err).find("\n" + item.NotSaid), std::string::npos) << item.What << ": " << result.Err;
    }
    for (std::size_t line = 0; (line = result.Err.find('\n', line)) != std::string::npos; ++line)
      EXPECT_NE(result.Err.substr(line, 2), "\n\n") << item.What << ": an empty line on stderr: " << result.Err;
  }
}

} // namespace
