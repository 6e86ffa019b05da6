// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line: folders as bytes, made absolute.

#include "app/AppArguments.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <unistd.h>

namespace {

TAppArguments Parse(const std::vector<const char *> &AArguments)
{
  std::vector<const char *> argv{"ostrail"};
  argv.insert(argv.end(), AArguments.begin(), AArguments.end());
  return ParseAppArguments(static_cast<int>(argv.size()), argv.data());
}

// Runs in AFolder and goes back to where it was.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const std::filesystem::path &AFolder) : FBefore(std::filesystem::current_path())
  {
    std::filesystem::current_path(AFolder);
  }
  ~TCurrentFolder() { std::filesystem::current_path(FBefore); }

private:
  std::filesystem::path FBefore;
};

TEST(AppArgumentsTest, FoldersAreMadeAbsoluteByteForByte)
{
  TTempDir folder{"ostrail-args"};
  const TCurrentFolder here(folder.Path());
  const QByteArray cwd = QByteArray::fromStdString(std::filesystem::current_path().string());
  // A name that is not UTF-8 stays the same bytes; an absolute one is kept.
  const TAppArguments arguments = Parse({"Film \xff\xfe", "/media/movies", "odd --", "--", "-dash"});
  EXPECT_FALSE(arguments.Help);
  const std::vector<QByteArray> expected{cwd + "/Film \xff\xfe", "/media/movies", cwd + "/odd --", cwd + "/-dash"};
  EXPECT_EQ(arguments.Folders, expected);
}

TEST(AppArgumentsTest, HelpAndBadOptions)
{
  EXPECT_TRUE(Parse({"--help"}).Help);
  EXPECT_TRUE(Parse({"-h", "/a"}).Help);
  EXPECT_TRUE(Parse({}).Folders.empty());
  for (const char *bad : {"--verbose", "-x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Parse({"/a", bad}), EAppUsageError);
  }
}

} // namespace
