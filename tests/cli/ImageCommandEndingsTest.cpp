// SPDX-License-Identifier: GPL-3.0-or-later
// Endings of `ostrail-cli image` other than a finished or failed build: an
// output nobody reads any more and a file size limit. Each must remove the
// unfinished image and say, where it still can, why the run ended.

#include "support/ErrorMessage.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

class ImageCommandEndingsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 7));
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(120, 8));
    FDir.MakeDir("out");
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-endings"};
};

// `ostrail-cli image F F.iso 2>&1 | head -c1`, with the reader gone before
// the first byte so that the moment does not depend on timing.
TEST_F(ImageCommandEndingsTest, AClosedOutputStopsTheRunAndRemovesTheUnfinishedImage)
{
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  close(pipeFds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  const std::string cli = OSTRAIL_CLI;
  const std::string movie = Path("movie");
  const std::string image = Path("out/movie.iso");
  std::vector<char *> argv{const_cast<char *>(cli.c_str()), const_cast<char *>("image"),
                           const_cast<char *>(movie.c_str()), const_cast<char *>(image.c_str()), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  // Ended by SIGPIPE as any program writing to a closed pipe, but only once
  // the unfinished image is gone.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_TRUE(HiddenNames(Path("out")).empty()) << "the unfinished image was left behind";
  EXPECT_FALSE(fs::exists(image)) << "a run nobody watched any more ended as done";
}

// `ulimit -f`: the write past the limit fails, the build says why.
TEST_F(ImageCommandEndingsTest, AFileSizeLimitFailsTheBuildWithTheReasonAndRemovesTheUnfinishedImage)
{
  const std::vector<std::string> argv{"bash", "-c", "ulimit -f 100 && exec \"$0\" image \"$1\" \"$2\"", OSTRAIL_CLI,
                                      Path("movie"), Path("out/movie.iso")};
  const TProcessResult result = RunProcess(argv);

  EXPECT_EQ(result.ExitCode, 1) << result.Describe(argv);
  EXPECT_NE(result.Err.find(Quoted(Path("out/movie.iso"))), std::string::npos) << result.Err;
  EXPECT_NE(result.Err.find("File too large"), std::string::npos) << result.Err;
  EXPECT_TRUE(HiddenNames(Path("out")).empty()) << "the unfinished image was left behind";
  EXPECT_FALSE(fs::exists(Path("out/movie.iso")));
}

} // namespace
