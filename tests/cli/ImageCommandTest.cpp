// ostrail-cli image as a user runs it: the built program in a child process.

#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class ImageCommandTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 7));
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(120, 8));
    FDir.MakeDir("movie/CERTIFICATE/BACKUP");
  }
  TProcessResult Run(std::vector<std::string> AArguments) const
  {
    AArguments.insert(AArguments.begin(), {OSTRAIL_CLI, "image"});
    return RunProcess(AArguments);
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-image"};
};

TEST_F(ImageCommandTest, WritesTheImageWithTheChosenRevisionAndName)
{
  struct TCase {
    std::vector<std::string> Options;
    std::string Revision;
    std::string Label;
  };
  const TCase cases[] = {
      {{}, "2.50", "BDAREA"},
      {{"--udf-revision", "1.02", "--volume-name", "MY DISC"}, "1.02", "MY DISC"},
      {{"--udf-revision", "default"}, "1.02", "BDAREA"},
      {{"--udf-revision", "max"}, "2.50", "BDAREA"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> arguments = c.Options;
    arguments.push_back(Path("movie"));
    arguments.push_back(Path("out/nested/movie.iso"));
    const TProcessResult result = Run(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    EXPECT_NE(result.Err.find("100.0%"), std::string::npos) << "progress line: " << result.Err;
    EXPECT_TRUE(UdfReadMatchesSource(Path("out/nested/movie.iso"), Path("movie")));
    const TUdfInfo info = RunUdfInfo(Path("out/nested/movie.iso"));
    EXPECT_EQ(info.Field("udfrev"), c.Revision);
    EXPECT_EQ(info.Field("label"), c.Label);
  }
}

TEST_F(ImageCommandTest, FailuresExitNonZeroWithTheReason)
{
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Message;
  };
  const std::string missing = Path("gone");
  const TCase cases[] = {
      {{missing, Path("out.iso")}, 1, "Local folder " + missing + " not exist"},
      {{"--udf-revision", "3.00", Path("movie"), Path("out.iso")}, 2, "unknown UDF revision '3.00'"},
      {{"--volume-name", "", Path("movie"), Path("out.iso")}, 1, "Volume name is empty"},
      {{Path("movie")}, 2, "expected a FOLDER and an IMAGE"},
      {{"--bogus", Path("movie"), Path("out.iso")}, 2, "unknown option '--bogus'"},
  };
  for (const auto &c : cases) {
    const TProcessResult result = Run(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Describe(c.Arguments);
    EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Describe(c.Arguments);
  }
  EXPECT_FALSE(fs::exists(Path("out.iso"))) << "no image file for a build that failed before writing";
}

} // namespace
