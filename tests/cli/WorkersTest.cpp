// SPDX-License-Identifier: GPL-3.0-or-later
// Several `ostrail-cli batch` workers over one library and one output
// folder, as schedulers start them: real processes, their JSON read back by
// Qt's JSON parser, their images checked by `ostrail-cli verify`
// (libudfread and libbluray).

#include "batch/NativePath.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

using TEvents = std::vector<QJsonObject>;

// Every line of a worker's stdout must be one JSON object.
TEvents ReadEvents(const fs::path &AFile)
{
  TEvents events;
  std::ifstream file(AFile);
  std::string line;
  while (std::getline(file, line)) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_TRUE(document.isObject()) << AFile << ": not a JSON object: " << line;
    events.push_back(document.object());
  }
  return events;
}

TEvents OfKind(const TEvents &AEvents, const char *AKind)
{
  TEvents found;
  for (const QJsonObject &event : AEvents)
    if (event["event"].toString() == QLatin1String(AKind))
      found.push_back(event);
  return found;
}

std::string Native(const QJsonValue &AValue)
{
  return ToNativePath(AValue.toString());
}

class WorkersTest : public ::testing::Test {
protected:
  void MakeMovies(int ACount) const
  {
    for (int i = 1; i <= ACount; ++i) {
      const std::string name = "movies/m" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      FDir.WriteFile(name + "/BDMV/STREAM/00000.m2ts", PatternBytes(200 * 1024, static_cast<std::uint64_t>(i)));
    }
  }
  // Starts `ostrail-cli batch ARGUMENTS` with stdout into AOut.
  pid_t Start(const std::vector<std::string> &AArguments, const fs::path &AOut) const
  {
    std::vector<std::string> argv{OSTRAIL_CLI, "batch"};
    argv.insert(argv.end(), AArguments.begin(), AArguments.end());
    std::vector<char *> args;
    for (std::string &argument : argv)
      args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + (FDir / "config").string(), "LC_ALL=C.UTF-8"};
    for (char **entry = environ; *entry != nullptr; ++entry)
      environment.emplace_back(*entry);
    std::vector<char *> env;
    for (std::string &entry : environment)
      env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, AOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string err = AOut.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, OSTRAIL_CLI, &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
      throw std::runtime_error("cannot start " + std::string(OSTRAIL_CLI));
    return pid;
  }
  static int Wait(pid_t APid)
  {
    int status = 0;
    waitpid(APid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static std::string Errors(const fs::path &AOut)
  {
    std::ifstream file(AOut.string() + ".err");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  int Verify(const fs::path &AImage, const fs::path &AFolder) const
  {
    return RunProcess({OSTRAIL_CLI, "verify", "-q", AImage.string(), AFolder.string()}).ExitCode;
  }
  // What stands in AOutput besides the images.
  static std::vector<std::string> LeftBehind(const fs::path &AOutput)
  {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(AOutput))
      if (entry.path().extension() != ".iso")
        names.push_back(entry.path().filename().string());
    return names;
  }

  // Four workers together on twelve movies into AOutput.
  void FourWorkersBuildEachMovieOnce(const fs::path &AOutput)
  {
    MakeMovies(12);
    std::vector<pid_t> workers;
    for (int i = 0; i < 4; ++i)
      workers.push_back(Start({"--skip-existing", "--json", "-o", AOutput.string(), (FDir / "movies").string()},
                              FDir / ("worker" + std::to_string(i) + ".json")));
    std::map<std::string, int> builds;
    for (int i = 0; i < 4; ++i) {
      const fs::path log = FDir / ("worker" + std::to_string(i) + ".json");
      EXPECT_EQ(Wait(workers[static_cast<std::size_t>(i)]), 0) << Errors(log);
      const TEvents events = ReadEvents(log);
      for (const QJsonObject &end : OfKind(events, "end")) {
        const QString result = end["result"].toString();
        EXPECT_TRUE(result == "done" || result == "skipped") << Native(end["folder"]) << ": " << result.toStdString();
        if (result == "done")
          ++builds[Native(end["folder"])];
      }
      const TEvents summary = OfKind(events, "summary");
      ASSERT_EQ(summary.size(), 1u) << log;
      EXPECT_EQ(summary[0]["exit_status"].toInt(), 0);
      EXPECT_EQ(summary[0]["done"].toInt() + summary[0]["skipped"].toInt(), 12);
    }
    for (const auto &entry : fs::directory_iterator(FDir / "movies")) {
      EXPECT_EQ(builds[entry.path().string()], 1) << entry.path() << " was not built exactly once";
      const fs::path image = AOutput / (entry.path().filename().string() + ".iso");
      EXPECT_EQ(Verify(image, entry.path()), 0) << image;
    }
    EXPECT_EQ(LeftBehind(AOutput), std::vector<std::string>{}) << "claims or temporary images left behind";
  }

  TTempDir FDir{"ostrail-workers"};
};

TEST_F(WorkersTest, FourWorkersTogetherBuildEachMovieOnceAndLeaveNothingBehind)
{
  FourWorkersBuildEachMovieOnce(FDir / "out");
}

// Many NAS folders are mounted through FUSE (sshfs, rclone, vendor clients).
TEST_F(WorkersTest, FourWorkersShareAnOutputFolderMountedThroughFuse)
{
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no /dev/fuse here: FUSE file systems cannot be mounted";
  FDir.MakeDir("backing");
  FDir.MakeDir("fuse");
  const TProcessResult mount = RunProcess({"bindfs", (FDir / "backing").string(), (FDir / "fuse").string()});
  if (mount.ExitCode != 0)
    GTEST_SKIP() << "bindfs cannot mount a folder here (tools/install-deps.sh installs it): " << mount.Err;
  struct TUnmount {
    fs::path Path;
    ~TUnmount() { RunProcess({"umount", Path.string()}); }
  } unmount{FDir / "fuse"};
  FourWorkersBuildEachMovieOnce(FDir / "fuse");
}

TEST_F(WorkersTest, AMovieOfAKilledWorkerIsBuiltByTheNextRunAndAStopEndsAsStopped)
{
  MakeMovies(2);
  // Big enough that the build is caught in the middle.
  FDir.WriteSparseFile("movies/big/BDMV/STREAM/00000.m2ts", 768LL * 1024 * 1024, {{0, PatternBytes(4096, 3)}});
  const fs::path out = FDir / "out";
  const auto midMovie = [&out](pid_t AWorker, int ASignal) {
    for (int i = 0; i < 20000; ++i) {
      if (fs::exists(out))
        for (const auto &entry : fs::directory_iterator(out))
          if (entry.path().filename().string().starts_with(".big.iso.ostrail-") &&
              entry.path().filename() != ".big.iso.ostrail-claim") {
            kill(AWorker, ASignal);
            return true;
          }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(AWorker, SIGKILL);
    waitpid(AWorker, nullptr, 0);
    return false;
  };

  const pid_t killed = Start({"--json", "-o", out.string(), (FDir / "movies").string()}, FDir / "killed.json");
  ASSERT_TRUE(midMovie(killed, SIGKILL)) << "the big movie's image never started";
  Wait(killed);
  ASSERT_FALSE(fs::exists(out / "big.iso")) << "the kill came after the image was done";
  ASSERT_TRUE(fs::exists(out / ".big.iso.ostrail-claim")) << "kill -9 leaves its claim";

  // Claimed by a process that no longer exists on this host: taken over at once.
  const fs::path rerun = FDir / "rerun.json";
  ASSERT_EQ(Wait(Start({"--skip-existing", "--json", "-o", out.string(), (FDir / "movies").string()}, rerun)), 0)
      << Errors(rerun);
  const TEvents events = ReadEvents(rerun);
  bool bigDone = false;
  for (const QJsonObject &end : OfKind(events, "end"))
    if (Native(end["folder"]) == (FDir / "movies/big").string())
      bigDone = end["result"].toString() == "done";
  EXPECT_TRUE(bigDone) << "the killed worker's movie was not built";
  bool tookOver = false;
  for (const QJsonObject &warning : OfKind(events, "warning"))
    tookOver = tookOver || warning["message"].toString().contains(QString::number(killed) + ", which is gone");
  EXPECT_TRUE(tookOver);
  EXPECT_EQ(Verify(out / "big.iso", FDir / "movies/big"), 0);
  EXPECT_EQ(LeftBehind(out), std::vector<std::string>{}) << "the killed worker's claim or unfinished image stayed";

  // A stop (Ctrl+C, SIGTERM from a scheduler) in the middle of a movie.
  fs::remove(out / "big.iso");
  const pid_t stopped = Start({"--json", "-o", out.string(), (FDir / "movies").string()}, FDir / "stopped.json");
  ASSERT_TRUE(midMovie(stopped, SIGINT));
  EXPECT_EQ(Wait(stopped), 130);
  const TEvents stopEvents = ReadEvents(FDir / "stopped.json");
  const TEvents ends = OfKind(stopEvents, "end");
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back()["result"].toString(), "stopped");
  const TEvents summary = OfKind(stopEvents, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["stopped"].toInt(), 1);
  EXPECT_EQ(summary[0]["exit_status"].toInt(), 130);
  EXPECT_EQ(LeftBehind(out), std::vector<std::string>{});
}

} // namespace

namespace {

// Every kind of end, a warning, and a folder name that is not UTF-8, as a
// scheduler reads them.
TEST_F(WorkersTest, JsonTellsEveryMoviesEndAndKeepsEveryByteOfItsPath)
{
  const std::string odd = std::string("movies/m\xff\xfe") + "\x01x";
  FDir.WriteFile(odd + "/BDMV/STREAM/00000.m2ts", PatternBytes(100 * 1024, 1));
  FDir.WriteFile("movies/bad/BDMV/STREAM/00000.m2ts", PatternBytes(100 * 1024, 2));
  FDir.WriteFile("movies/claimed/BDMV/STREAM/00000.m2ts", PatternBytes(100 * 1024, 3));
  FDir.WriteFile("movies/fifo/BDMV/STREAM/00000.m2ts", PatternBytes(100 * 1024, 4));
  FDir.MakeFifo("movies/fifo/BDMV/pipe");
  FDir.MakeDir("out/bad.iso"); // a folder where the image must go
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string now = std::to_string(std::time(nullptr));
  // Held by this test process: alive, on this host.
  FDir.WriteFile("out/.claimed.iso.ostrail-claim", std::string("ostrail-claim 1\nhost=") + host + "\npid=" +
                                                       std::to_string(getpid()) + "\nboot=\nstarted=" + now +
                                                       "\nheartbeat=" + now + "\n");

  const fs::path log = FDir / "run.json";
  EXPECT_EQ(Wait(Start({"--keep-going", "--json", "-o", (FDir / "out").string(), (FDir / "movies").string()}, log)), 1)
      << Errors(log);
  const TEvents events = ReadEvents(log);
  ASSERT_EQ(OfKind(events, "jobs").size(), 1u);
  EXPECT_EQ(OfKind(events, "jobs")[0]["jobs"].toArray().size(), 4);
  EXPECT_EQ(OfKind(events, "start").size(), 4u);

  std::map<std::string, QJsonObject> ends;
  for (const QJsonObject &end : OfKind(events, "end"))
    ends[Native(end["folder"])] = end;
  const QJsonObject &oddEnd = ends[(FDir / odd).string()];
  EXPECT_EQ(oddEnd["result"].toString(), "done") << "the path's bytes did not come back whole";
  EXPECT_EQ(Verify(Native(oddEnd["image"]), FDir / odd), 0) << Native(oddEnd["image"]);
  EXPECT_EQ(Native(oddEnd["image"]), (FDir / "out").string() + "/m\xff\xfe\x01x.iso");

  const QJsonObject &bad = ends[(FDir / "movies/bad").string()];
  EXPECT_EQ(bad["result"].toString(), "failed");
  EXPECT_TRUE(bad["message"].toString().contains("bad.iso")) << bad["message"].toString().toStdString();

  const QJsonObject &claimed = ends[(FDir / "movies/claimed").string()];
  EXPECT_EQ(claimed["result"].toString(), "skipped");
  EXPECT_EQ(claimed["message"].toString().toStdString(),
            std::string("being built by ") + host + " pid " + std::to_string(getpid()));
  EXPECT_TRUE(fs::exists(FDir / "out/.claimed.iso.ostrail-claim")) << "a live worker's claim is left alone";
  EXPECT_FALSE(fs::exists(FDir / "out/claimed.iso"));

  EXPECT_EQ(ends[(FDir / "movies/fifo").string()]["result"].toString(), "done");
  bool noted = false;
  for (const QJsonObject &note : OfKind(events, "note"))
    noted = noted || (Native(note["folder"]) == (FDir / "movies/fifo").string() &&
                      Native(note["message"]).find("movies/fifo/BDMV/pipe") != std::string::npos);
  EXPECT_TRUE(noted) << "no note about the FIFO left out";

  const TEvents summary = OfKind(events, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["total"].toInt(), 4);
  EXPECT_EQ(summary[0]["done"].toInt(), 2);
  EXPECT_EQ(summary[0]["failed"].toInt(), 1);
  EXPECT_EQ(summary[0]["skipped"].toInt(), 1);
  EXPECT_EQ(summary[0]["exit_status"].toInt(), 1);
}

} // namespace

namespace {

// The resume of the command line: a rerun builds only what is missing, out
// of date or (checked) broken.
TEST_F(WorkersTest, SkipExistingBuildsOnlyMissingOutdatedAndBrokenImages)
{
  MakeMovies(4);
  const fs::path out = FDir / "out";
  const std::string library = (FDir / "movies").string();
  ASSERT_EQ(Wait(Start({"--json", "-o", out.string(), library}, FDir / "first.json")), 0);
  fs::remove(out / "m01.iso");                                          // missing
  FDir.WriteFile("movies/m02/BDMV/STREAM/00001.m2ts", "added later");  // outdated
  const auto results = [this](const fs::path &ALog) {
    std::map<std::string, std::string> result;
    for (const QJsonObject &end : OfKind(ReadEvents(ALog), "end"))
      result[fs::path(Native(end["folder"])).filename().string()] =
          (end["result"].toString() + u' ' + end["message"].toString()).toStdString();
    return result;
  };

  ASSERT_EQ(Wait(Start({"--skip-existing", "--json", "-o", out.string(), library}, FDir / "rerun.json")), 0);
  const std::map<std::string, std::string> rerun{{"m01", "done "},
                                                 {"m02", "done "},
                                                 {"m03", "skipped the image exists and is up to date"},
                                                 {"m04", "skipped the image exists and is up to date"}};
  EXPECT_EQ(results(FDir / "rerun.json"), rerun);
  EXPECT_EQ(Verify(out / "m02.iso", FDir / "movies/m02"), 0) << "the outdated image was not rebuilt";

  // A kept image is checked with --verify: a damaged one is built again.
  {
    std::fstream image(out / "m03.iso", std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(image), {});
    const std::size_t stream = bytes.find(PatternBytes(200 * 1024, 3).substr(0, 4096));
    ASSERT_NE(stream, std::string::npos) << "the stream's bytes are not in the image";
    image.seekp(static_cast<std::streamoff>(stream + 1000));
    image.write("damage", 6);
  }
  ASSERT_NE(Verify(out / "m03.iso", FDir / "movies/m03"), 0);
  ASSERT_EQ(Wait(Start({"--skip-existing", "--verify", "--json", "-o", out.string(), library}, FDir / "check.json")),
            0);
  const std::map<std::string, std::string> checked{{"m01", "skipped the image exists and passed its check"},
                                                   {"m02", "skipped the image exists and passed its check"},
                                                   {"m03", "done "},
                                                   {"m04", "skipped the image exists and passed its check"}};
  EXPECT_EQ(results(FDir / "check.json"), checked);
  EXPECT_EQ(Verify(out / "m03.iso", FDir / "movies/m03"), 0);
}

} // namespace
