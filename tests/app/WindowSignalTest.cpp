// SPDX-License-Identifier: GPL-3.0-or-later
// The window program ended by SIGTERM, as a desktop session or `kill` ends
// it: it closes as its close button does (the settings are written) and then
// ends by that signal. A SIGHUP ignored when it started (nohup) stays
// ignored. A real `ostrail` process on the offscreen platform.

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The mask of one line of /proc/PID/status ("SigCgt", "SigIgn").
unsigned long long SignalMask(pid_t APid, const std::string &AField)
{
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(AField + ":", 0) == 0)
      return std::stoull(line.substr(AField.size() + 1), nullptr, 16);
  return 0;
}

bool InMask(unsigned long long AMask, int ASignal)
{
  return (AMask >> (ASignal - 1)) & 1U;
}

class WindowSignalTest : public ::testing::Test {
protected:
  void TearDown() override
  {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }

  void Start(int AIgnoredSignal)
  {
    fs::create_directories(FDir / "runtime");
    fs::permissions(FDir / "runtime", fs::perms::owner_all);
    const std::string config = "XDG_CONFIG_HOME=" + (FDir / "config").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (FDir / "runtime").string();
    const char *const environment[] = {"QT_QPA_PLATFORM=offscreen", config.c_str(), runtime.c_str(),
                                       "LC_ALL=C.UTF-8", nullptr};
    FPid = fork();
    if (FPid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (AIgnoredSignal != 0)
        signal(AIgnoredSignal, SIG_IGN);
      execle(OSTRAIL_WINDOW, OSTRAIL_WINDOW, static_cast<char *>(nullptr), environment);
      _exit(127);
    }
  }

  // Until the window watches SIGTERM (its handler shows in /proc).
  bool WaitUntilWatching() const
  {
    for (int tries = 0; tries < 600; ++tries) {
      if (InMask(SignalMask(FPid, "SigCgt"), SIGTERM))
        return true;
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  int Wait()
  {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }

  fs::path SettingsFile() const { return FDir / "config/Ostrail/Ostrail.ini"; }

  TTempDir FDir{"ostrail-window-signal"};
  pid_t FPid = -1;
};

TEST_F(WindowSignalTest, SigtermClosesTheWindowCleanlyAndThenEndsTheProgramByIt)
{
  Start(0);
  ASSERT_TRUE(WaitUntilWatching()) << "the window never watched SIGTERM";
  kill(FPid, SIGTERM);
  const int status = Wait();

  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::exists(SettingsFile())) << "closed without writing its settings";
}

TEST_F(WindowSignalTest, AHangUpIgnoredAtStartStaysIgnored)
{
  Start(SIGHUP);
  ASSERT_TRUE(WaitUntilWatching()) << "the window never watched SIGTERM";
  EXPECT_TRUE(InMask(SignalMask(FPid, "SigIgn"), SIGHUP));
  EXPECT_FALSE(InMask(SignalMask(FPid, "SigCgt"), SIGHUP));
  kill(FPid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(FPid, SIGTERM);
  const int status = Wait();

  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the ignored SIGHUP ended the window";
}

} // namespace
