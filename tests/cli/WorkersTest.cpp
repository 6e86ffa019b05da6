// SPDX-License-Identifier: GPL-3.0-or-later
// Several `ostrail-cli batch` workers over one library and one output
// folder, as schedulers start them: real processes, their JSON read back by
// Qt's JSON parser, their images checked by `ostrail-cli verify`
// (libudfread and libbluray).

#include "batch/NativePath.h"
#include "catalog/ImageRecord.h"
#include "image/IsoBuilder.h"
#include "support/ImageReaders.h"
#include "support/NfsExport.h"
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
#include <set>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/stat.h>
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
  // Starts `ostrail-cli batch ARGUMENTS` with stdout into AOut, under
  // ALocale (its settings before those of the test's environment), through
  // ALauncher (a command that runs its arguments) if one is given.
  pid_t Start(const std::vector<std::string> &AArguments, const fs::path &AOut,
              const std::vector<std::string> &ALocale = {"LC_ALL=C.UTF-8"},
              const std::vector<std::string> &ALauncher = {}) const
  {
    std::vector<std::string> argv = ALauncher;
    argv.insert(argv.end(), {OSTRAIL_CLI, "batch"});
    argv.insert(argv.end(), AArguments.begin(), AArguments.end());
    std::vector<char *> args;
    for (std::string &argument : argv)
      args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + (FDir / "config").string()};
    environment.insert(environment.end(), ALocale.begin(), ALocale.end());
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
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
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
  // Sends ASignal to AWorker once it writes the image of AMovie (a file
  // ".AMovie.iso.ostrail-XXXXXX" in AOutput); false, with the worker killed,
  // when it never does.
  static bool SignalMidMovie(pid_t AWorker, int ASignal, const fs::path &AOutput, const std::string &AMovie)
  {
    const std::string prefix = "." + AMovie + ".iso.ostrail-";
    for (int i = 0; i < 20000; ++i) {
      if (fs::exists(AOutput))
        for (const auto &entry : fs::directory_iterator(AOutput))
          if (entry.path().filename().string().starts_with(prefix) &&
              entry.path().filename() != prefix + "claim") {
            kill(AWorker, ASignal);
            return true;
          }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(AWorker, SIGKILL);
    waitpid(AWorker, nullptr, 0);
    return false;
  }
  // The end event of the movie AFolder: "result message".
  static std::string EndOf(const fs::path &ALog, const fs::path &AFolder)
  {
    for (const QJsonObject &end : OfKind(ReadEvents(ALog), "end"))
      if (Native(end["folder"]) == AFolder.string())
        return (end["result"].toString() + u' ' + end["message"].toString()).toStdString();
    return "no end";
  }

  // A claim on the image AImageName in "out" for the movie AMovie, held by
  // this test process: a live worker on this host, as a worker writes it.
  void WriteLiveClaim(const std::string &AImageName, const std::string &AMovie) const
  {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string now = std::to_string(std::time(nullptr));
    struct stat movie {};
    ASSERT_EQ(stat((FDir / AMovie).c_str(), &movie), 0) << AMovie;
    FDir.WriteFile("out/." + AImageName + ".ostrail-claim",
                   std::string("ostrail-claim 1\nhost=") + host + "\npid=" + std::to_string(getpid()) +
                       "\nboot=\nstarted=" + now + "\nheartbeat=" + now + "\nmovie=" + (FDir / AMovie).string() +
                       "\nmovie-device=" + std::to_string(movie.st_dev) +
                       "\nmovie-inode=" + std::to_string(movie.st_ino) + "\n");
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

// Two hosts share the output folder over NFS, each through a mount with a
// cache of its own, the second under a host name of its own so that each
// judges the other's claims by their heartbeats. Every claim and heartbeat
// must reach the server at once: a claim still in its writer's cache shows
// the other host an empty or silent claim, which with a short
// --claim-timeout it takes over while its holder builds.
TEST_F(WorkersTest, TwoHostsOnTwoNfsMountsBuildEachMovieOnceAndTakeNoLiveClaim)
{
  const TNfsExport nfs(FDir / "nfs");
  if (!nfs.Mounted())
    GTEST_SKIP() << nfs.Reason();
  if (RunProcess({"unshare", "--uts", "true"}).ExitCode != 0)
    GTEST_SKIP() << "no UTS namespace can be made here: the second worker cannot be given a host name of its own";
  // Each image takes longer to write than the timeout.
  for (int i = 1; i <= 4; ++i)
    FDir.WriteSparseFile("movies/m0" + std::to_string(i) + "/BDMV/STREAM/00000.m2ts", 512LL * 1024 * 1024,
                         {{0, PatternBytes(4096, static_cast<std::uint64_t>(i))}});
  fs::create_directories(nfs.Exported() / "out");
  const auto arguments = [this](const fs::path &AMount) {
    return std::vector<std::string>{"--skip-existing", "--claim-timeout", "3s", "--json",
                                    "-o", (AMount / "out").string(), (FDir / "movies").string()};
  };
  const pid_t first = Start(arguments(nfs.Mount(0)), FDir / "first.json");
  const pid_t second = Start(arguments(nfs.Mount(1)), FDir / "second.json", {"LC_ALL=C.UTF-8"},
                             {"unshare", "--uts", "sh", "-c", "hostname other.example && exec \"$0\" \"$@\""});
  EXPECT_EQ(Wait(first), 0) << Errors(FDir / "first.json");
  EXPECT_EQ(Wait(second), 0) << Errors(FDir / "second.json");

  std::map<std::string, int> builds;
  for (const char *log : {"first.json", "second.json"}) {
    const TEvents events = ReadEvents(FDir / log);
    for (const QJsonObject &end : OfKind(events, "end")) {
      const QString result = end["result"].toString();
      const std::string message = end["message"].toString().toStdString();
      EXPECT_TRUE(result == "done" || result == "skipped")
          << log << ": " << Native(end["folder"]) << ": " << result.toStdString() << " " << message;
      EXPECT_EQ(message.find("taken over by"), std::string::npos) << log << ": a live claim was taken over";
      if (result == "done")
        ++builds[Native(end["folder"])];
    }
    for (const QJsonObject &warning : OfKind(events, "warning"))
      EXPECT_FALSE(warning["message"].toString().contains("took over the claim"))
          << log << ": a live claim was taken over: " << warning["message"].toString().toStdString();
  }
  for (const auto &entry : fs::directory_iterator(FDir / "movies")) {
    EXPECT_EQ(builds[entry.path().string()], 1) << entry.path() << " was not built exactly once";
    const fs::path image = nfs.Exported() / "out" / (entry.path().filename().string() + ".iso");
    EXPECT_EQ(Verify(image, entry.path()), 0) << image;
  }
  EXPECT_EQ(LeftBehind(nfs.Exported() / "out"), std::vector<std::string>{}) << "claims or temporary images left";
}

TEST_F(WorkersTest, AMovieOfAKilledWorkerIsBuiltByTheNextRunAndAStopEndsAsStopped)
{
  MakeMovies(2);
  // Big enough that the build is caught in the middle.
  FDir.WriteSparseFile("movies/big/BDMV/STREAM/00000.m2ts", 768LL * 1024 * 1024, {{0, PatternBytes(4096, 3)}});
  const fs::path out = FDir / "out";
  const auto midMovie = [&out](pid_t AWorker, int ASignal) { return SignalMidMovie(AWorker, ASignal, out, "big"); };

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

// A worker with a short --claim-timeout meets a live worker on this host
// that has not beaten for longer (it beats every 30 s by default; here it
// is stopped): it never takes that worker's image over, goes on with the
// other movies and comes back to this one before it ends. The holder then
// dies by SIGKILL without an image: the waiting worker builds the movie, so
// no worker reports all well while a movie is in no image.
TEST_F(WorkersTest, AMovieALiveHolderBuildsIsNeverTakenOverAndIsBuiltWhenTheHolderDies)
{
  FDir.WriteSparseFile("live/big/BDMV/STREAM/00000.m2ts", 768LL * 1024 * 1024, {{0, PatternBytes(4096, 3)}});
  FDir.WriteFile("live/small/BDMV/STREAM/00000.m2ts", PatternBytes(200 * 1024, 4));
  const fs::path out = FDir / "out";
  const fs::path holderLog = FDir / "holder.json";
  const pid_t holder = Start({"--json", "-o", out.string(), (FDir / "live").string()}, holderLog);
  ASSERT_TRUE(SignalMidMovie(holder, SIGSTOP, out, "big")) << "the holder never started the image";
  std::this_thread::sleep_for(std::chrono::seconds(5));

  const fs::path takerLog = FDir / "taker.json";
  const pid_t taker =
      Start({"--claim-timeout", "3s", "--json", "-o", out.string(), (FDir / "live").string()}, takerLog);
  bool comesBack = false;
  for (int i = 0; i < 600 && !comesBack; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const QJsonObject &warning : OfKind(ReadEvents(takerLog), "warning"))
      comesBack = comesBack || warning["message"].toString().contains("this run comes back to it before it ends");
  }
  EXPECT_TRUE(comesBack) << "the taker did not say it comes back to the big movie";
  // Past its timeout, and the holder's claim is still the holder's.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(waitpid(taker, nullptr, WNOHANG), 0) << "the taker ended while the movie was in no image";
  EXPECT_NE(ReadWholeFile(out / ".big.iso.ostrail-claim").find("\npid=" + std::to_string(holder) + "\n"),
            std::string::npos);
  EXPECT_EQ(EndOf(takerLog, FDir / "live/small"), "done ");
  EXPECT_EQ(EndOf(takerLog, FDir / "live/big"), "no end");

  kill(holder, SIGKILL);
  Wait(holder);
  EXPECT_EQ(Wait(taker), 0) << Errors(takerLog);
  EXPECT_EQ(EndOf(takerLog, FDir / "live/big"), "done ");
  EXPECT_EQ(Verify(out / "big.iso", FDir / "live/big"), 0);
  EXPECT_EQ(LeftBehind(out), std::vector<std::string>{});
}

// A holder on another host (its own UTS namespace here) that stalls past
// the timeout is taken over; when it comes back it ends as skipped, naming
// the worker that finished its movie, not as failed.
TEST_F(WorkersTest, AHolderWhoseMovieWasFinishedByItsTakerEndsSkipped)
{
  if (RunProcess({"unshare", "--uts", "true"}).ExitCode != 0)
    GTEST_SKIP() << "no UTS namespace can be made here (needs root): a worker cannot be given another host name";
  FDir.WriteSparseFile("live/big/BDMV/STREAM/00000.m2ts", 768LL * 1024 * 1024, {{0, PatternBytes(4096, 3)}});
  const fs::path out = FDir / "out";
  const std::vector<std::string> arguments{"--claim-timeout", "3s", "--json", "-o", out.string(),
                                           (FDir / "live").string()};
  const fs::path holderLog = FDir / "holder.json";
  const pid_t holder = Start(arguments, holderLog, {"LC_ALL=C.UTF-8"},
                             {"unshare", "--uts", "sh", "-c", "hostname elsewhere.example && exec \"$0\" \"$@\""});
  ASSERT_TRUE(SignalMidMovie(holder, SIGSTOP, out, "big")) << "the holder never started the image";
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));

  const fs::path takerLog = FDir / "taker.json";
  const pid_t taker = Start(arguments, takerLog);
  EXPECT_EQ(Wait(taker), 0) << Errors(takerLog);
  EXPECT_EQ(EndOf(takerLog, FDir / "live/big"), "done ");
  kill(holder, SIGCONT);
  EXPECT_EQ(Wait(holder), 0) << Errors(holderLog);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(EndOf(holderLog, FDir / "live/big"),
            std::string("skipped finished by ") + host + " pid " + std::to_string(taker));
  EXPECT_EQ(Verify(out / "big.iso", FDir / "live/big"), 0);
  EXPECT_EQ(LeftBehind(out), std::vector<std::string>{});
}

// Claims from a clock far ahead or written by hand: none keeps its movie
// from being built once the timeout has passed.
TEST_F(WorkersTest, ClaimsWithFutureHeartbeatsAreTakenOverAfterTheTimeout)
{
  MakeMovies(4);
  const fs::path out = FDir / "out";
  const std::pair<const char *, std::string> heartbeats[] = {
      {"m01", std::to_string(std::time(nullptr) + 86400)},
      {"m02", "4102444800"}, // 2100
      {"m03", "1000000000000000000"},
      {"m04", "100000000000000000000"}, // past any clock's numbers
  };
  for (const auto &[movie, heartbeat] : heartbeats) {
    const std::string claim = "out/." + std::string(movie) + ".iso.ostrail-claim";
    FDir.WriteFile(claim, "ostrail-claim 1\nhost=elsewhere.example\npid=4242\nboot=\nstarted=" +
                              std::to_string(std::time(nullptr)) + "\nheartbeat=" + heartbeat + "\n");
    // Written before the timeout of 3 s.
    const timespec times[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (FDir / claim).c_str(), times, 0), 0);
  }
  const fs::path log = FDir / "run.json";
  EXPECT_EQ(Wait(Start({"--claim-timeout", "3s", "--json", "-o", out.string(), (FDir / "movies").string()}, log)), 0)
      << Errors(log);
  for (const auto &[movie, heartbeat] : heartbeats) {
    EXPECT_EQ(EndOf(log, FDir / "movies" / movie), "done ") << "heartbeat " << heartbeat;
    EXPECT_EQ(Verify(out / (std::string(movie) + ".iso"), FDir / "movies" / movie), 0) << movie;
  }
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
  // A name UDF cannot store: the failure names the file, every byte of it.
  const std::string unstorable = "movies/unstorable/BDMV/STREAM/\xff\xfe.m2ts";
  FDir.WriteFile(unstorable, "x");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // Held by this test process: alive, on this host.
  WriteLiveClaim("claimed.iso", "movies/claimed");

  const fs::path log = FDir / "run.json";
  const pid_t worker = Start({"--keep-going", "--json", "-o", (FDir / "out").string(), (FDir / "movies").string()}, log);
  // The claimed movie is not settled while its holder lives: the worker
  // says so, goes on, and comes back to it; the holder then goes away
  // without an image, and the worker builds it.
  QJsonObject comesBack;
  for (int i = 0; i < 600 && comesBack.isEmpty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const QJsonObject &warning : OfKind(ReadEvents(log), "warning"))
      if (warning["message"].toString().contains("this run comes back to it before it ends"))
        comesBack = warning;
  }
  ASSERT_FALSE(comesBack.isEmpty()) << Errors(log);
  EXPECT_EQ(Native(comesBack["folder"]), (FDir / "movies/claimed").string());
  EXPECT_EQ(comesBack["message"].toString().toStdString(), std::string("being built by ") + host + " pid " +
                                                               std::to_string(getpid()) +
                                                               ": this run comes back to it before it ends");
  EXPECT_TRUE(fs::exists(FDir / "out/.claimed.iso.ostrail-claim")) << "a live worker's claim is left alone";
  fs::remove(FDir / "out/.claimed.iso.ostrail-claim");
  EXPECT_EQ(Wait(worker), 1) << Errors(log);
  const TEvents events = ReadEvents(log);
  ASSERT_EQ(OfKind(events, "jobs").size(), 1u);
  EXPECT_EQ(OfKind(events, "jobs")[0]["jobs"].toArray().size(), 5);
  // One start a visit: the claimed movie was visited twice, and ended once.
  EXPECT_EQ(OfKind(events, "start").size(), 6u);
  EXPECT_EQ(OfKind(events, "end").size(), 5u);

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

  const QJsonObject &unstorableEnd = ends[(FDir / "movies/unstorable").string()];
  EXPECT_EQ(unstorableEnd["result"].toString(), "failed");
  EXPECT_NE(Native(unstorableEnd["message"]).find((FDir / unstorable).string()), std::string::npos)
      << Native(unstorableEnd["message"]);

  const QJsonObject &claimed = ends[(FDir / "movies/claimed").string()];
  EXPECT_EQ(claimed["result"].toString(), "done");
  EXPECT_EQ(Verify(FDir / "out/claimed.iso", FDir / "movies/claimed"), 0);

  EXPECT_EQ(ends[(FDir / "movies/fifo").string()]["result"].toString(), "done");
  bool noted = false;
  for (const QJsonObject &note : OfKind(events, "note"))
    noted = noted || (Native(note["folder"]) == (FDir / "movies/fifo").string() &&
                      Native(note["message"]).find("movies/fifo/BDMV/pipe") != std::string::npos);
  EXPECT_TRUE(noted) << "no note about the FIFO left out";

  const TEvents summary = OfKind(events, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["total"].toInt(), 5);
  EXPECT_EQ(summary[0]["done"].toInt(), 3);
  EXPECT_EQ(summary[0]["failed"].toInt(), 2);
  EXPECT_EQ(summary[0]["skipped"].toInt(), 0);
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

namespace {

// Movie folder -> image of each end event of the given results.
std::map<std::string, std::string> EndImages(const TEvents &AEvents, const std::set<QString> &AResults)
{
  std::map<std::string, std::string> images;
  for (const QJsonObject &end : OfKind(AEvents, "end"))
    if (AResults.contains(end["result"].toString()))
      images[Native(end["folder"])] = Native(end["image"]);
  return images;
}

class WorkerNamesTest : public WorkersTest {
protected:
  void MakeMovie(const std::string &AFolder, std::size_t ASize) const
  {
    FDir.WriteFile(AFolder + "/BDMV/STREAM/00000.m2ts", PatternBytes(ASize, ASize));
    FDir.WriteFile(AFolder + "/BDMV/index.bdmv", "INDX0200");
  }
  std::string Path(const std::string &ARelative) const { return (FDir / ARelative).string(); }
  // Runs a worker to its end; its events.
  TEvents Run(const std::vector<std::string> &AArguments, const std::string &ALog, int AStatus = 0) const
  {
    const fs::path log = FDir / ALog;
    EXPECT_EQ(Wait(Start(AArguments, log)), AStatus) << Errors(log);
    return ReadEvents(log);
  }
  // Every image a worker's events name for a movie that ended in
  // AResults holds that movie, as 7-Zip lists it (names, sizes and times),
  // and each job's events name one image.
  void ExpectEveryImageNamedHoldsItsMovie(const TEvents &AEvents,
                                          const std::set<QString> &AResults = {"done", "skipped"}) const
  {
    const TEvents jobs = OfKind(AEvents, "jobs");
    ASSERT_EQ(jobs.size(), 1u);
    std::map<std::string, std::string> listed;
    for (const QJsonValue &job : jobs[0]["jobs"].toArray())
      listed[Native(job.toObject()["folder"])] = Native(job.toObject()["image"]);
    for (const QJsonObject &start : OfKind(AEvents, "start"))
      EXPECT_EQ(Native(start["image"]), listed[Native(start["folder"])]) << "start of " << Native(start["folder"]);
    for (const auto &[folder, image] : EndImages(AEvents, {"done", "failed", "skipped", "stopped"}))
      EXPECT_EQ(image, listed[folder]) << "end of " << folder;
    for (const auto &[folder, image] : EndImages(AEvents, AResults))
      EXPECT_TRUE(SevenZipListMatchesSource(image, folder)) << image << " should hold " << folder;
  }
};

TEST_F(WorkerNamesTest, TwoWorkersUnderTwoLocalesGiveEachMovieTheSameImageOfItsOwn)
{
  MakeMovie("lib/zebra/Disc 1", 3 << 20);
  MakeMovie("lib/\xC3\xA4rger/Disc 1", (3 << 20) + 4096);
  // The German locale for the C library; Qt's collation (ICU) needs none.
  const TProcessResult made = RunProcess(
      {"localedef", "-i", "de_DE", "-f", "UTF-8", (FDir / "locales/de_DE.UTF-8").string()});
  std::vector<std::string> german{"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"};
  if (made.ExitCode == 0)
    german.push_back("LOCPATH=" + (FDir / "locales").string());
  const std::vector<std::string> c{"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  const auto firstRow = [this](const std::vector<std::string> &ALocale, const std::string &ALog) {
    Wait(Start({"--dry-run", "--json", "-o", Path("out"), Path("lib")}, FDir / ALog, ALocale));
    const TEvents jobs = OfKind(ReadEvents(FDir / ALog), "jobs");
    return jobs.empty() ? std::string() : Native(jobs[0]["jobs"].toArray()[0].toObject()["folder"]);
  };
  if (firstRow(c, "c-rows.json") == firstRow(german, "de-rows.json"))
    GTEST_SKIP() << "the two locales list the movies in one order here, so they cannot disagree on names";

  const pid_t first = Start({"--json", "-o", Path("out"), Path("lib")}, FDir / "c.json", c);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t second = Start({"--json", "-o", Path("out"), Path("lib")}, FDir / "de.json", german);
  EXPECT_EQ(Wait(first), 0) << Errors(FDir / "c.json");
  EXPECT_EQ(Wait(second), 0) << Errors(FDir / "de.json");

  const TEvents cEvents = ReadEvents(FDir / "c.json");
  const TEvents deEvents = ReadEvents(FDir / "de.json");
  ExpectEveryImageNamedHoldsItsMovie(cEvents);
  ExpectEveryImageNamedHoldsItsMovie(deEvents);
  const std::map<std::string, std::string> images = EndImages(cEvents, {"done", "skipped"});
  EXPECT_EQ(EndImages(deEvents, {"done", "skipped"}), images);
  EXPECT_EQ(images, (std::map<std::string, std::string>{{Path("lib/zebra/Disc 1"), Path("out/Disc 1.iso")},
                                                        {Path("lib/\xC3\xA4rger/Disc 1"), Path("out/Disc 1 (2).iso")}}));
  // Each movie in exactly one image: no third image, nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 2);
  EXPECT_EQ(LeftBehind(FDir / "out"), std::vector<std::string>{});
}

TEST_F(WorkerNamesTest, AMovieAddedToTheLibraryGetsAnImageOfItsOwnAndKeptImagesStayTheirMovies)
{
  MakeMovie("lib/Show B/Disc 1", 300 * 1024);
  Run({"--skip-existing", "--json", "-o", Path("out"), Path("lib")}, "first.json");
  struct stat kept {};
  ASSERT_EQ(stat(Path("out/Disc 1.iso").c_str(), &kept), 0);
  // Show A joins with files older than every image, as cp -a leaves them.
  MakeMovie("incoming/Disc 1", 200 * 1024);
  FDir.SetMTime("incoming/Disc 1/BDMV/STREAM/00000.m2ts", 1000000000);
  FDir.SetMTime("incoming/Disc 1/BDMV/index.bdmv", 1000000000);
  FDir.MakeDir("lib/Show A");
  ASSERT_EQ(RunProcess({"cp", "-a", Path("incoming/Disc 1"), Path("lib/Show A/")}).ExitCode, 0);

  const TEvents rerun = Run({"--skip-existing", "--json", "-o", Path("out"), Path("lib")}, "rerun.json");

  ExpectEveryImageNamedHoldsItsMovie(rerun);
  EXPECT_EQ(EndImages(rerun, {"done"}),
            (std::map<std::string, std::string>{{Path("lib/Show A/Disc 1"), Path("out/Disc 1 (2).iso")}}));
  EXPECT_EQ(EndImages(rerun, {"skipped"}),
            (std::map<std::string, std::string>{{Path("lib/Show B/Disc 1"), Path("out/Disc 1.iso")}}));
  struct stat after {};
  ASSERT_EQ(stat(Path("out/Disc 1.iso").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, kept.st_ino) << "Show B's image was built again";
}

// What --skip-existing calls up to date: the image's tree is the folder's.
TEST_F(WorkerNamesTest, AFileReplacedUnderItsOldTimeIsRebuiltAndAFutureTimeIsNot)
{
  MakeMovie("lib/replaced", 300 * 1024);
  MakeMovie("lib/future", 200 * 1024);
  FDir.SetMTime("lib/future/BDMV/index.bdmv", 4102444800); // 2100-01-01
  Run({"--json", "-o", Path("out"), Path("lib")}, "first.json");
  // Rewritten in place, so no folder's time moves, and given its old time back.
  struct stat old {};
  ASSERT_EQ(stat(Path("lib/replaced/BDMV/STREAM/00000.m2ts").c_str(), &old), 0);
  FDir.WriteFile("lib/replaced/BDMV/STREAM/00000.m2ts", PatternBytes(250 * 1024, 9));
  FDir.SetMTime("lib/replaced/BDMV/STREAM/00000.m2ts", old.st_mtim.tv_sec, old.st_mtim.tv_nsec);
  FDir.SetMTime("lib/replaced/BDMV/STREAM", 1000000000);

  for (const char *log : {"second.json", "third.json"}) {
    const TEvents events = Run({"--skip-existing", "--json", "-o", Path("out"), Path("lib")}, log);
    ExpectEveryImageNamedHoldsItsMovie(events);
    EXPECT_EQ(EndImages(events, {"skipped"}).count(Path("lib/future")), 1u) << log << ": the future time rebuilt";
    const bool first = std::string(log) == "second.json";
    EXPECT_EQ(EndImages(events, {"done"}).count(Path("lib/replaced")), first ? 1u : 0u) << log;
  }
}

// A job that is skipped keeps its name, and so do the others; a movie
// another worker was building when the run came to it is not settled: the
// run comes back to it, and builds it when that worker went away without
// an image.
TEST_F(WorkerNamesTest, ASkippedJobPassesItsImageNameToNoOtherJobAndIsBuiltWhenItsHolderGoes)
{
  MakeMovie("lib/A/Disc 1", 200 * 1024);
  MakeMovie("lib/B/Disc 1", 300 * 1024);
  // A's image is being built by a live worker (this test process).
  WriteLiveClaim("Disc 1.iso", "lib/A/Disc 1");

  const fs::path log = FDir / "run.json";
  const pid_t worker = Start({"--json", "-o", Path("out"), Path("lib")}, log);
  bool comesBack = false;
  for (int i = 0; i < 600 && !comesBack; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const QJsonObject &warning : OfKind(ReadEvents(log), "warning"))
      comesBack = comesBack || warning["message"].toString().contains("this run comes back to it before it ends");
  }
  ASSERT_TRUE(comesBack) << Errors(log);
  // The holder goes away without an image.
  fs::remove(FDir / "out/.Disc 1.iso.ostrail-claim");
  EXPECT_EQ(Wait(worker), 0) << Errors(log);

  const TEvents events = ReadEvents(log);
  ExpectEveryImageNamedHoldsItsMovie(events, {"done"});
  EXPECT_EQ(EndImages(events, {"done"}),
            (std::map<std::string, std::string>{{Path("lib/A/Disc 1"), Path("out/Disc 1.iso")},
                                                {Path("lib/B/Disc 1"), Path("out/Disc 1 (2).iso")}}));
  EXPECT_EQ(EndImages(events, {"skipped", "failed"}), (std::map<std::string, std::string>{}));
}

// Images made before images carried records (here by the builder without
// one, as the earlier version made them) are recognised by their trees: an
// upgraded worker keeps every one, builds only the new movie and doubles no
// movie; a full run then rebuilds each in place, record and all.
TEST_F(WorkerNamesTest, AnUpgradeKeepsTheImagesMadeWithoutARecordAndDoublesNoMovie)
{
  MakeMovie("lib/Show B/Disc 1", 300 * 1024);
  MakeMovie("lib/Show C/Disc 1", 200 * 1024);
  MakeMovie("lib/Film", 100 * 1024);
  const std::map<std::string, std::string> old{{"lib/Show B/Disc 1", "out/Disc 1.iso"},
                                               {"lib/Show C/Disc 1", "out/Disc 1 (2).iso"},
                                               {"lib/Film", "out/Film.iso"}};
  std::map<std::string, ino_t> inodes;
  for (const auto &[movie, image] : old) {
    TIsoBuilder builder;
    builder.SetUDFRevision(TUDFRevision::udfRev250);
    builder.Build(Path(movie), Path(image), "BDAREA");
    ASSERT_EQ(ReadImageRecord(Path(image)), std::nullopt);
    struct stat info {};
    stat(Path(image).c_str(), &info);
    inodes[image] = info.st_ino;
  }
  MakeMovie("lib/Show A/Disc 1", 400 * 1024);

  const TEvents upgrade =
      Run({"--skip-existing", "--no-complete-bdmv", "--json", "-o", Path("out"), Path("lib")}, "upgrade.json");
  ExpectEveryImageNamedHoldsItsMovie(upgrade);
  EXPECT_EQ(EndImages(upgrade, {"done"}),
            (std::map<std::string, std::string>{{Path("lib/Show A/Disc 1"), Path("out/Disc 1 (3).iso")}}));
  std::map<std::string, std::string> kept;
  for (const auto &[movie, image] : old)
    kept[Path(movie)] = Path(image);
  EXPECT_EQ(EndImages(upgrade, {"skipped"}), kept);
  for (const auto &[image, inode] : inodes) {
    struct stat info {};
    stat(Path(image).c_str(), &info);
    EXPECT_EQ(info.st_ino, inode) << image << " was built again";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 4);

  const TEvents full = Run({"--no-complete-bdmv", "--json", "-o", Path("out"), Path("lib")}, "full.json");
  ExpectEveryImageNamedHoldsItsMovie(full);
  kept[Path("lib/Show A/Disc 1")] = Path("out/Disc 1 (3).iso");
  EXPECT_EQ(EndImages(full, {"done"}), kept);
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir / "out"), fs::directory_iterator()), 4);
  for (const auto &[movie, image] : kept)
    EXPECT_TRUE(ReadImageRecord(image)) << image << " carries no record";
}

// Workers handed different libraries give one name to two movies: the
// first, over y alone, builds y as "Disc 1.iso", which the second, over x
// and y, gives x. The second never skips x as "being built": it waits for
// the first, then fails x, naming the image, the movie it holds and what to
// do, and the next run gives x an image of its own.
TEST_F(WorkerNamesTest, AMovieWhoseNameAnotherWorkerGaveAnotherMovieIsNeverSkipped)
{
  FDir.WriteSparseFile("lib/y/Disc 1/BDMV/STREAM/00000.m2ts", 256LL * 1024 * 1024, {{0, PatternBytes(4096, 5)}});
  MakeMovie("lib/x/Disc 1", 200 * 1024);
  const pid_t first = Start({"--json", "-o", Path("out"), Path("lib/y/Disc 1")}, FDir / "first.json");
  ASSERT_TRUE(SignalMidMovie(first, SIGSTOP, FDir / "out", "Disc 1")) << "the first worker never started y";
  const pid_t second = Start({"--json", "-o", Path("out"), Path("lib")}, FDir / "second.json");
  // The second worker comes to x while the first still builds y.
  bool started = false;
  for (int i = 0; i < 300 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const QJsonObject &start : OfKind(ReadEvents(FDir / "second.json"), "start"))
      started = started || Native(start["folder"]) == Path("lib/x/Disc 1");
  }
  EXPECT_TRUE(started) << "the second worker never started x";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(first, SIGCONT);
  EXPECT_EQ(Wait(first), 0) << Errors(FDir / "first.json");
  EXPECT_EQ(EndOf(FDir / "first.json", Path("lib/y/Disc 1")), "done ");
  EXPECT_NE(Wait(second), 0) << "a movie in no image, and the worker says all went well";

  const TEvents events = ReadEvents(FDir / "second.json");
  ExpectEveryImageNamedHoldsItsMovie(events);
  bool waitNoted = false;
  for (const QJsonObject &warning : OfKind(events, "warning"))
    waitNoted = waitNoted || warning["message"].toString().contains("waiting for it to end");
  EXPECT_TRUE(waitNoted) << "x's wait for the first worker is not told";
  const std::string x = EndOf(FDir / "second.json", Path("lib/x/Disc 1"));
  EXPECT_TRUE(x.starts_with("failed '" + Path("out/Disc 1.iso") + "' holds '" + Path("lib/y/Disc 1") + "'")) << x;
  EXPECT_NE(x.find("run again: the next run gives this movie a free name"), std::string::npos) << x;
  EXPECT_TRUE(SevenZipListMatchesSource(Path("out/Disc 1.iso"), Path("lib/y/Disc 1"))) << "y's image was replaced";

  const TEvents rerun = Run({"--skip-existing", "--json", "-o", Path("out"), Path("lib")}, "rerun.json");
  ExpectEveryImageNamedHoldsItsMovie(rerun);
  EXPECT_EQ(EndImages(rerun, {"done"}).count(Path("lib/x/Disc 1")), 1u) << "x is still in no image";
}

} // namespace
