// SPDX-License-Identifier: GPL-3.0-or-later
// The command line every sub-command shares, as a user meets it: --help and
// --version, --opt=value and -oDIR beside --opt value, usage errors in two
// lines on stderr with status 2, and --quiet.

#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class CommandLineTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 7));
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(120, 8));
    FDir.WriteFile("movie/notes.txt", "notes");
  }
  TProcessResult Cli(std::vector<std::string> AArguments) const
  {
    AArguments.insert(AArguments.begin(), OSTRAIL_CLI);
    return RunProcess(AArguments, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"});
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-line"};
};

TEST_F(CommandLineTest, VersionAndHelpGoToStdoutWithStatusZero)
{
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{{OSTRAIL_CLI, "--version"}
#ifdef OSTRAIL_WINDOW
                                                                                         ,
                                                                                         {OSTRAIL_WINDOW, "--version"}
#endif
       }) {
    const TProcessResult result = RunProcess(arguments, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_EQ(result.Out, fs::path(arguments[0]).filename().string() + " " OSTRAIL_VERSION "\n");
    EXPECT_EQ(result.Err, "");
  }
  // Help wins over missing arguments, wherever it stands.
  const std::vector<std::vector<std::string>> helps{
      {"image", "--help"}, {"batch", "-h"}, {"verify", Path("movie"), "--help"}, {"--help"}};
  for (const auto &arguments : helps) {
    const TProcessResult result = Cli(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_EQ(result.Err, "") << result.Describe(arguments);
    const std::string usage = "Usage: ostrail-cli " + (arguments.size() > 1 ? arguments[0] : "image") + " [OPTION]... ";
    EXPECT_EQ(result.Out.rfind(usage, 0), 0u) << result.Out;
    EXPECT_NE(result.Out.find("  -q, --quiet"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("\n  141 "), std::string::npos) << "exit statuses: " << result.Out;
  }
  // What a signal leaves behind: image and batch remove their unfinished
  // image; verify writes none, so says none is removed.
  for (const char *command : {"image", "batch", "verify"}) {
    const TProcessResult result = Cli({command, "--help"});
    std::string words; // the help's lines joined, as a reader reads them
    for (const char c : result.Out)
      if (!std::isspace(static_cast<unsigned char>(c)) || (!words.empty() && words.back() != ' '))
        words += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    const bool writes = std::string(command) != "verify";
    EXPECT_EQ(words.find("unfinished image is removed") != std::string::npos, writes) << result.Out;
  }
}

TEST_F(CommandLineTest, UsageErrorsAreOneLineAndWhereToReadMoreOnStderr)
{
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Err;
  };
  const TCase cases[] = {
      {{"image", "--bogus", Path("movie"), Path("out.iso")}, "ostrail-cli image: unknown option '--bogus'\n"},
      {{"image", "-x", Path("movie"), Path("out.iso")}, "ostrail-cli image: unknown option '-x'\n"},
      {{"batch", "-o", Path("out"), Path("movie"), "--exclude"}, "ostrail-cli batch: missing value after '--exclude'\n"},
      {{"verify", "--quiet=yes", Path("out.iso"), Path("movie")},
       "ostrail-cli verify: unexpected value after '--quiet'\n"},
      {{"batch", "--volume-name=Mine", "-o", Path("out"), Path("movie")},
       "ostrail-cli batch: --volume-name takes 'auto' or 'BDAREA' in a batch, not 'Mine'\n"},
      {{"image", "--volume-name=", Path("movie"), Path("out.iso")},
       "ostrail-cli image: --volume-name takes 'auto' or a name a UDF volume can hold, not '': Volume name is "
       "empty\n"},
      {{"image", "--volume-name=M\xFFvie", Path("movie"), Path("out.iso")},
       "ostrail-cli image: --volume-name takes 'auto' or a name a UDF volume can hold, not 'M\xFFvie': Volume name "
       "is not valid UTF-8\n"},
      {{"verify", "--volume-name=", Path("out.iso"), Path("movie")},
       "ostrail-cli verify: --volume-name takes 'auto' or a name a UDF volume can hold, not '': Volume name is "
       "empty\n"},
      {{"verify", "--volume-name", "\xFF", Path("out.iso"), Path("movie")},
       "ostrail-cli verify: --volume-name takes 'auto' or a name a UDF volume can hold, not '\xFF': Volume name is "
       "not valid UTF-8\n"},
      {{"frob"}, "ostrail-cli: unknown command 'frob'\n"},
      {{"--frob"}, "ostrail-cli: unknown option '--frob'\n"},
  };
  for (const TCase &item : cases) {
    const TProcessResult result = Cli(item.Arguments);
    const std::string command = item.Arguments[0].front() == '-' || item.Arguments[0] == "frob"
                                    ? "ostrail-cli"
                                    : "ostrail-cli " + item.Arguments[0];
    EXPECT_EQ(result.ExitCode, 2) << result.Describe(item.Arguments);
    EXPECT_EQ(result.Err, item.Err + "Try '" + command + " --help' for more information.\n")
        << result.Describe(item.Arguments);
    EXPECT_EQ(result.Out, "");
  }
  EXPECT_FALSE(fs::exists(Path("out.iso")));
  EXPECT_FALSE(fs::exists(Path("out")));

  const TProcessResult bare = Cli({});
  EXPECT_EQ(bare.ExitCode, 2);
  EXPECT_EQ(bare.Out, "");
  EXPECT_EQ(bare.Err.rfind("Usage: ostrail-cli image [OPTION]... FOLDER IMAGE\n  or:  ostrail-cli batch", 0), 0u)
      << bare.Err;
}

// Every option that takes a value, in the forms a GNU tool takes: the value
// attached with '=' (or, for -o, directly), and the effect checked in the
// image by an independent reader.
TEST_F(CommandLineTest, ValuesAttachedWithEqualsOrDirectlyAreTaken)
{
  const TProcessResult image =
      Cli({"image", "--udf-revision=1.50", "--volume-name=MY DISC", "--exclude=*.TXT", Path("movie"), Path("a.iso")});
  ASSERT_EQ(image.ExitCode, 0) << image.Err;
  const TUdfInfo info = RunUdfInfo(Path("a.iso"));
  EXPECT_EQ(info.Field("udfrev"), "1.50");
  EXPECT_EQ(info.Field("label"), "MY DISC");
  EXPECT_EQ(TUdfReadImage(Path("a.iso")).Tree().count("notes.txt"), 0u) << "--exclude=*.TXT was not applied";

  // verify takes the same exclusion in the same form: without it the
  // missing notes.txt is a difference.
  EXPECT_EQ(Cli({"verify", "--exclude=notes.txt", Path("a.iso"), Path("movie")}).ExitCode, 0);
  EXPECT_EQ(Cli({"verify", "-q", Path("a.iso"), Path("movie")}).ExitCode, 1);

  FDir.WriteFile("movies/Film/BDMV/META/DL/bdmt_eng.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<disclib xmlns=\"urn:BDA:bdmv;disclib\" "
                 "xmlns:di=\"urn:BDA:bdmv;discinfo\"><di:discinfo><di:title><di:name>Disc Title</di:name>"
                 "</di:title></di:discinfo></disclib>\n");
  FDir.WriteFile("movies/Film/BDMV/STREAM/00000.m2ts", PatternBytes(64 * 1024, 3));
  FDir.WriteFile("movies/Film/extra.txt", "x");
  for (const std::string &output : {"-o" + Path("out1"), "--output=" + Path("out2")}) {
    const std::vector<std::string> arguments{"batch", output, "--volume-name=auto", "--exclude=extra.txt",
                                             Path("movies")};
    const TProcessResult batch = Cli(arguments);
    ASSERT_EQ(batch.ExitCode, 0) << batch.Describe(arguments);
    const fs::path written = Path(output.back() == '1' ? "out1/Film.iso" : "out2/Film.iso");
    ASSERT_TRUE(fs::exists(written)) << batch.Describe(arguments);
    EXPECT_EQ(RunUdfInfo(written).Field("label"), "Disc Title");
    EXPECT_EQ(TUdfReadImage(written).Tree().count("extra.txt"), 0u);
  }
}

TEST_F(CommandLineTest, QuietLeavesOutProgressAndNotesButNotErrors)
{
  const TProcessResult image = Cli({"image", "-q", "--exclude", "notes.txt", Path("movie"), Path("a.iso")});
  ASSERT_EQ(image.ExitCode, 0) << image.Err;
  EXPECT_EQ(image.Err, "") << "progress or a note with --quiet";
  EXPECT_TRUE(fs::exists(Path("a.iso")));

  const TProcessResult batch = Cli({"batch", "--quiet", "-o", Path("out"), Path("movie")});
  ASSERT_EQ(batch.ExitCode, 0) << batch.Err;
  EXPECT_EQ(batch.Out, "");
  EXPECT_EQ(batch.Err, "");
  EXPECT_TRUE(fs::exists(Path("out/movie.iso")));

  const TProcessResult failed = Cli({"image", "--quiet", Path("nowhere"), Path("b.iso")});
  EXPECT_EQ(failed.ExitCode, 1);
  EXPECT_NE(failed.Err.find(Path("nowhere")), std::string::npos) << failed.Err;
}

} // namespace
