// SPDX-License-Identifier: GPL-3.0-or-later
// `ostrail-cli image` stopped mid-copy by a signal, as from a terminal, kill
// or a closed session: it removes the unfinished image and then ends by that
// same signal, so a shell loop around it stops. A signal ignored when it
// started (nohup) stays ignored: the image is finished.

#include "image/TemporaryImageFile.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The program with stderr on a pipe of one page that the test filled before
// the start: the first line the program writes, the progress line after the
// first 64 MiB chunk, waits until the test reads. So the program is held
// mid-copy, however fast the disk is, until the signal comes.
class THeldImageRun {
public:
  THeldImageRun(const std::string &AFolder, const std::string &AImage, int AIgnoredSignal)
  {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    const int size = fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(static_cast<std::size_t>(size > 0 ? size : 65536), '.');
    FFiller = write(fds[1], filler.data(), filler.size());
    fcntl(fds[1], F_SETFL, flags);
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      // As nohup or `trap '' HUP` leave it for the program they start.
      if (AIgnoredSignal != 0)
        signal(AIgnoredSignal, SIG_IGN);
      execl(OSTRAIL_CLI, OSTRAIL_CLI, "image", AFolder.c_str(), AImage.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FErr = fds[0];
  }
  ~THeldImageRun()
  {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FErr);
  }

  // Until a thread of the program waits to write to the full pipe.
  bool WaitUntilHeld() const
  {
    for (int tries = 0; tries < 1200; ++tries) {
      const std::string tasks = "/proc/" + std::to_string(FPid) + "/task";
      std::error_code error;
      for (const auto &task : fs::directory_iterator(tasks, error)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string where;
        std::getline(wchan, where);
        if (where.find("pipe_write") != std::string::npos)
          return true;
      }
      if (error)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  void Signal(int ASignal) const { kill(FPid, ASignal); }
  // Reads to the end; the wait status.
  int Wait()
  {
    char buffer[4096];
    ssize_t count;
    while ((count = read(FErr, buffer, sizeof buffer)) > 0)
      FErrText.append(buffer, static_cast<std::size_t>(count));
    FErrText.erase(0, static_cast<std::size_t>(std::max<ssize_t>(FFiller, 0)));
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }
  const std::string &ErrText() const { return FErrText; }

private:
  pid_t FPid = -1;
  int FErr = -1;
  ssize_t FFiller = 0;
  std::string FErrText;
};

// The unfinished images in AFolder (its claim stands beside them).
std::size_t TemporaryImages(const std::string &AFolder)
{
  auto names = HiddenNames(AFolder);
  std::erase_if(names, [](const std::string &AName) { return !IsTemporaryImageName(AName); });
  return names.size();
}

class SignalEndingTest : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override
  {
    // Sparse, larger than one 64 MiB chunk: progress is said after each chunk.
    FDir.WriteSparseFile("movie/BDMV/STREAM/00000.m2ts", 100LL * 1024 * 1024, {{0, PatternBytes(4096, 3)}});
    FDir.WriteFile("movie/BDMV/index.bdmv", PatternBytes(120, 8));
    FDir.MakeDir("out");
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }

  TTempDir FDir{"ostrail-cli-signal"};
};

TEST_P(SignalEndingTest, TheProgramEndsByTheSignalAfterRemovingTheUnfinishedImage)
{
  THeldImageRun run(Path("movie"), Path("out/movie.iso"), 0);
  ASSERT_TRUE(run.WaitUntilHeld());
  ASSERT_EQ(TemporaryImages(Path("out")), 1u) << "not mid-copy: no unfinished image";
  run.Signal(GetParam());
  const int status = run.Wait();

  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
                                   << run.ErrText();
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_NE(run.ErrText().find("the run was stopped"), std::string::npos) << run.ErrText();
  EXPECT_FALSE(fs::exists(Path("out/movie.iso"))) << "a stopped image took its name";
  EXPECT_TRUE(HiddenNames(Path("out")).empty()) << "the unfinished image was left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEndingTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &AInfo) { return std::string(sigabbrev_np(AInfo.param)); });

TEST_F(SignalEndingTest, AHangUpIgnoredAtStartStaysIgnoredAndTheImageIsFinished)
{
  THeldImageRun run(Path("movie"), Path("out/movie.iso"), SIGHUP);
  ASSERT_TRUE(run.WaitUntilHeld());
  ASSERT_EQ(TemporaryImages(Path("out")), 1u) << "not mid-copy: no unfinished image";
  run.Signal(SIGHUP);
  const int status = run.Wait();

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << run.ErrText();
  EXPECT_EQ(WEXITSTATUS(status), 0) << run.ErrText();
  EXPECT_TRUE(UdfReadMatchesSource(Path("out/movie.iso"), Path("movie")));
  EXPECT_TRUE(HiddenNames(Path("out")).empty());
}

} // namespace
