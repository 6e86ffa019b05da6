// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli mount as a user runs it: real FUSE mounts of movie libraries,
// whose images must hold exactly the bytes `ostrail-cli image` writes and
// open in every reader; sources that change make reads fail rather than
// hand out other bytes; movies added show up; and the mount ends cleanly.

#include "SyntheticBluray.h"
#include "support/ImageReaders.h"
#include "support/LocalServices.h"
#include "support/TempDir.h"
#include "support/ThreeDMovie.h"
#include "support/Unprivileged.h"
#include "verify/Playability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

const std::vector<std::string> Environment{"SOURCE_DATE_EPOCH=1700000000", "LC_ALL=C.UTF-8"};

// The device ("major:minor") of the mount standing at APath, from the
// mount table: nothing is asked of the mount, which may not answer.
std::optional<std::string> MountedDevice(const fs::path &APath)
{
  const std::string wanted = APath.lexically_normal().string();
  std::ifstream table("/proc/self/mountinfo");
  std::optional<std::string> device;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    fields >> id >> parent >> number >> root >> point;
    // Blanks and backslashes in paths are written as octal escapes.
    std::string unescaped;
    for (std::size_t i = 0; i < point.size(); ++i)
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    if (unescaped == wanted)
      device = number; // the last one mounted there is the one seen
  }
  return device;
}

bool IsMounted(const fs::path &APath)
{
  return MountedDevice(APath).has_value();
}

bool WaitFor(const std::function<bool()> &ACondition, std::chrono::seconds ALimit = std::chrono::seconds(60))
{
  const auto end = std::chrono::steady_clock::now() + ALimit;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Sha256(const fs::path &AFile)
{
  const TProcessResult result = RunProcess({"sha256sum", AFile.string()});
  if (result.ExitCode != 0)
    return "sha256sum failed: " + result.Err;
  return result.Out.substr(0, 64);
}

std::set<std::string> Names(const fs::path &AFolder)
{
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(AFolder))
    names.insert(entry.path().filename().string());
  return names;
}

// A program running beside the test, its stderr in a file; killed when
// the test is done with it. A FUSE request that never gets its answer can
// hold it in the kernel: it is waited for only up to a deadline.
class TChild {
public:
  TChild(std::vector<std::string> AArguments, const fs::path &AErrFile = "/dev/null",
         const std::vector<std::string> &AEnvironment = {})
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, AErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv, envp;
    for (std::string &argument : AArguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = Environment;
    environment.insert(environment.end(), AEnvironment.begin(), AEnvironment.end());
    for (char **variable = environ; *variable; ++variable)
      environment.push_back(*variable);
    for (std::string &variable : environment)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int error = posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
      throw std::runtime_error("cannot start " + AArguments[0]);
  }
  ~TChild()
  {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      // Killed in a FUSE wait it ends once the connection is aborted; never hang here.
      WaitWithin(std::chrono::seconds(5));
    }
  }
  TChild(const TChild &) = delete;
  TChild &operator=(const TChild &) = delete;
  // Only while it runs: kill(-1) would reach every process.
  void Signal(int ASignal) const
  {
    if (FPid > 0)
      kill(FPid, ASignal);
  }
  int Wait()
  {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }
  // The exit status once it ended within ALimit.
  std::optional<int> WaitWithin(std::chrono::milliseconds ALimit)
  {
    const auto end = std::chrono::steady_clock::now() + ALimit;
    for (;;) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() > end)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

private:
  pid_t FPid = -1;
};

// A mount in the foreground.
class TForegroundMount : public TChild {
public:
  TForegroundMount(const std::vector<std::string> &AArguments, const fs::path &AErrFile,
                   const std::vector<std::string> &AEnvironment = {})
      : TChild(Arguments(AArguments), AErrFile, AEnvironment)
  {
  }

private:
  static std::vector<std::string> Arguments(const std::vector<std::string> &AArguments)
  {
    std::vector<std::string> arguments{OSTRAIL_CLI, "mount", "-f"};
    arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
    return arguments;
  }
};

// The FUSE connection of a mount, which can be aborted: every request
// waiting on it then fails, so a mount that reads itself cannot hold the
// test (or anything in D state) for ever. Needs fusectl, mounted here when
// it is not.
class TConnection {
public:
  explicit TConnection(const fs::path &AMountPoint)
  {
    const auto device = MountedDevice(AMountPoint);
    if (!device)
      return;
    const fs::path connections = "/sys/fs/fuse/connections";
    if (fs::is_empty(connections))
      RunProcess({"mount", "-t", "fusectl", "fusectl", connections.string()});
    const fs::path abort = connections / device->substr(device->find(':') + 1) / "abort";
    if (fs::exists(abort))
      FAbort = abort;
  }
  bool CanAbort() const { return !FAbort.empty(); }
  void Abort() const
  {
    if (!FAbort.empty())
      std::ofstream(FAbort) << "1" << std::endl;
  }

private:
  fs::path FAbort;
};

// The names listed in AFolder by `ls` in a child process that must end
// within 20 seconds; nullopt (and the connection aborted) when it does not:
// a listing that could make a mount wait on itself never holds the test.
std::optional<std::set<std::string>> ListedWithin(const fs::path &AFolder, const TConnection &AConnection)
{
  const fs::path listed = AFolder.parent_path() / "listed";
  TChild listing({"sh", "-c", "ls -1 \"$0\" > \"$1\"", AFolder.string(), listed.string()});
  const auto status = listing.WaitWithin(std::chrono::seconds(20));
  if (!status) {
    AConnection.Abort();
    return std::nullopt;
  }
  std::set<std::string> names;
  std::istringstream lines(ReadWholeFile(listed));
  for (std::string name; std::getline(lines, name);)
    names.insert(name);
  return names;
}

class MountTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "no usable /dev/fuse here: FUSE file systems cannot be mounted";
    FDir.MakeDir("lib");
    FDir.MakeDir("mnt");
    FDir.MakeDir("out");
  }
  // A mount still standing may be one that waits on itself: it is aborted
  // first, so that nothing hangs on it.
  void TearDown() override
  {
    if (!IsMounted(Mnt()))
      return;
    TConnection(Mnt()).Abort();
    RunProcess({"fusermount3", "-u", "-z", Mnt().string()});
  }

  fs::path Mnt() const { return FDir / "mnt"; }
  fs::path Lib() const { return FDir / "lib"; }

  TProcessResult Cli(const std::vector<std::string> &AArguments) const
  {
    std::vector<std::string> argv{OSTRAIL_CLI};
    argv.insert(argv.end(), AArguments.begin(), AArguments.end());
    return RunProcess(argv, UserEnvironment());
  }
  // Settings and the names the mount remembers stay in the test's folder.
  std::vector<std::string> UserEnvironment() const
  {
    std::vector<std::string> environment = Environment;
    environment.push_back("XDG_CONFIG_HOME=" + (FDir / "config").string());
    environment.push_back("XDG_STATE_HOME=" + (FDir / "state").string());
    return environment;
  }
  std::unique_ptr<TForegroundMount> MountInForeground(const fs::path &AErrFile,
                                                      const std::vector<std::string> &AOptions = {})
  {
    std::vector<std::string> arguments = AOptions;
    arguments.push_back(Lib().string());
    arguments.push_back(Mnt().string());
    return std::make_unique<TForegroundMount>(arguments, AErrFile, UserEnvironment());
  }

  // Mounts the library in the background, as a user does.
  void Mount(const std::vector<std::string> &AOptions = {})
  {
    std::vector<std::string> arguments{"mount"};
    arguments.insert(arguments.end(), AOptions.begin(), AOptions.end());
    arguments.push_back(Lib().string());
    arguments.push_back(Mnt().string());
    const TProcessResult result = Cli(arguments);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    ASSERT_TRUE(IsMounted(Mnt())) << "ostrail-cli mount returned before the mount stood";
  }

  // What `ostrail-cli image` writes for the movie into the mount point's
  // folder, where the mount serves it (so while nothing is mounted there),
  // kept aside.
  fs::path WrittenImage(const std::string &AMovie, const std::vector<std::string> &AOptions = {})
  {
    EXPECT_FALSE(IsMounted(Mnt())) << "an image compared with the mount is written before it is mounted";
    const std::string name = fs::path(AMovie).filename().string() + ".iso";
    std::string kept = AMovie + ".iso";
    std::replace(kept.begin(), kept.end(), '/', '_');
    const fs::path image = FDir / "out" / kept;
    std::vector<std::string> arguments{"image", "-q"};
    arguments.insert(arguments.end(), AOptions.begin(), AOptions.end());
    arguments.push_back((Lib() / AMovie).string());
    arguments.push_back((Mnt() / name).string());
    const TProcessResult result = Cli(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    fs::rename(Mnt() / name, image);
    return image;
  }

  TTempDir FDir{"ostrail-mount"};
};

TEST_F(MountTest, EachMovieIsTheImageImageWritesAndEveryReaderAcceptsIt)
{
  WriteSyntheticBluray(Lib() / "Show/Disc 1", {3600, 600});
  WriteSyntheticBluray(Lib() / "Other/Disc 1", {1200});
  WriteSyntheticBluray(Lib() / "The  Movie", {95});
  std::map<std::string, fs::path> written;
  for (const std::string movie : {"Other/Disc 1", "Show/Disc 1", "The  Movie"})
    written[movie] = WrittenImage(movie, {"--volume-name", "auto"});
  Mount({"--volume-name", "auto"});

  // Named as the batch names them.
  const TProcessResult dryRun = Cli({"batch", "--dry-run", "--no-space-to-dot", "-o", Mnt().string(), Lib().string()});
  ASSERT_EQ(dryRun.ExitCode, 0) << dryRun.Err;
  const std::set<std::string> listed = Names(Mnt());
  EXPECT_EQ(listed, (std::set<std::string>{"Disc 1.iso", "Disc 1 (2).iso", "The Movie.iso"}));
  for (const std::string &name : listed)
    EXPECT_NE(dryRun.Out.find("->  " + name + "\n"), std::string::npos) << name << " is not in\n" << dryRun.Out;

  for (const std::string movie : {"Other/Disc 1", "Show/Disc 1", "The  Movie"}) {
    SCOPED_TRACE(movie);
    const std::string name = dryRun.Out.substr(dryRun.Out.find(movie + "  ->  ") + movie.size() + 6);
    const fs::path mounted = Mnt() / name.substr(0, name.find('\n'));
    EXPECT_EQ(fs::file_size(mounted), fs::file_size(written[movie]));
    EXPECT_EQ(Sha256(mounted), Sha256(written[movie]));
    EXPECT_TRUE(UdfReadMatchesSource(mounted, Lib() / movie));
    EXPECT_TRUE(SevenZipListMatchesSource(mounted, Lib() / movie));
    const auto fromFolder = ReadDiscTitles((Lib() / movie).string());
    const auto fromImage = ReadDiscTitles(mounted.string());
    ASSERT_TRUE(fromFolder && fromImage) << "libbluray does not open the mounted image";
    EXPECT_EQ(fromImage->Count, fromFolder->Count);
    EXPECT_EQ(fromImage->MainTitleTicks, fromFolder->MainTitleTicks);
    const TProcessResult verify =
        Cli({"verify", "-q", "--volume-name", "auto", mounted.string(), (Lib() / movie).string()});
    EXPECT_EQ(verify.ExitCode, 0) << verify.Out << verify.Err;
  }
  EXPECT_TRUE(SevenZipExtractMatchesSource(Mnt() / "The Movie.iso", Lib() / "The  Movie", FDir / "extracted"));

  // Read-only, whoever asks.
  EXPECT_LT(open((Mnt() / "The Movie.iso").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_LT(open((Mnt() / "new.iso").c_str(), O_WRONLY | O_CREAT, 0644), 0);
}

// Options that change the bytes, and libraries of other shapes.
struct TImageCase {
  const char *Name;
  std::function<void(const TTempDir &)> Make;
  std::vector<std::string> Options;
};

class MountedImageTest : public MountTest, public ::testing::WithParamInterface<TImageCase> {};

TEST_P(MountedImageTest, HasTheBytesImageWrites)
{
  GetParam().Make(FDir);
  const fs::path written = WrittenImage("movie", GetParam().Options);
  Mount(GetParam().Options);
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"movie.iso"});
  // A 3D movie is served with its .ssif in full until the proof in the
  // background has passed; from then on it is the image `image` writes.
  EXPECT_TRUE(WaitFor([&] { return fs::file_size(Mnt() / "movie.iso") == fs::file_size(written); }))
      << fs::file_size(Mnt() / "movie.iso") << " bytes served, " << fs::file_size(written) << " written";
  EXPECT_EQ(fs::file_size(Mnt() / "movie.iso"), fs::file_size(written));
  EXPECT_EQ(Sha256(Mnt() / "movie.iso"), Sha256(written));
  // Options that leave files out or label the image are the written image's business.
  if (GetParam().Options.empty()) {
    EXPECT_TRUE(UdfReadMatchesSource(Mnt() / "movie.iso", Lib() / "movie"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Movies, MountedImageTest,
    ::testing::Values(
        TImageCase{"TenThousandFiles",
                   [](const TTempDir &ADir) {
                     ADir.WriteFile("lib/movie/BDMV/index.bdmv", "INDX0200");
                     for (int i = 0; i < 10000; ++i)
                       ADir.WriteFile("lib/movie/BDMV/AUXDATA/" + std::to_string(i / 1000) + "/" +
                                          std::to_string(i) + ".bin",
                                      PatternBytes(static_cast<std::size_t>(i % 3000), static_cast<std::uint64_t>(i)));
                   },
                   {}},
        TImageCase{"FileOverFourGiB",
                   [](const TTempDir &ADir) {
                     ADir.WriteFile("lib/movie/BDMV/index.bdmv", "INDX0200");
                     ADir.WriteSparseFile("lib/movie/BDMV/STREAM/00000.m2ts", (4LL << 30) + 12345,
                                          {{0, PatternBytes(5000, 1)},
                                           {(4LL << 30) - 2000, PatternBytes(4000, 2)},
                                           {(4LL << 30) + 10000, PatternBytes(2345, 3)}});
                   },
                   {}},
        TImageCase{"ThreeD",
                   [](const TTempDir &ADir) {
                     TThreeDMovie movie;
                     movie.Extents = 40;
                     movie.MaxUnitsPerExtent = 100;
                     WriteThreeDMovie(ADir / "lib/movie", movie);
                   },
                   {}},
        TImageCase{"ThreeDSsifThatDiffersFromItsStreams",
                   [](const TTempDir &ADir) {
                     TThreeDMovie movie;
                     movie.Variant = TSsifVariant::OneByteDifferent;
                     WriteThreeDMovie(ADir / "lib/movie", movie);
                   },
                   {}},
        TImageCase{"ThreeDNotShared",
                   [](const TTempDir &ADir) { WriteThreeDMovie(ADir / "lib/movie"); },
                   {"--no-share-ssif"}},
        TImageCase{"Udf102ExcludedLabelled",
                   [](const TTempDir &ADir) {
                     WriteSyntheticBluray(ADir / "lib/movie", {60});
                     ADir.WriteFile("lib/movie/notes.txt", "left out");
                   },
                   {"--udf-revision", "1.02", "--exclude", "*.txt", "--volume-name", "My Label"}}),
    [](const ::testing::TestParamInfo<TImageCase> &AInfo) { return std::string(AInfo.param.Name); });

// A shared .ssif makes the image smaller only once its proof has passed.
TEST_F(MountTest, AThreeDMovieSharesItsSsifOnlyAfterTheProof)
{
  TThreeDMovie movie;
  movie.Extents = 40;
  movie.MaxUnitsPerExtent = 100;
  WriteThreeDMovie(Lib() / "exact", movie);
  movie.Variant = TSsifVariant::OneByteDifferent;
  WriteThreeDMovie(Lib() / "spoilt", movie);
  Mount();
  const auto ssif = fs::file_size(Lib() / "exact/BDMV/STREAM/SSIF/00001.ssif");
  const auto spoiltSize = fs::file_size(Mnt() / "spoilt.iso");
  EXPECT_TRUE(WaitFor([&] { return fs::file_size(Mnt() / "exact.iso") + ssif / 2 < spoiltSize; }))
      << "the exact .ssif is never stored once";
  EXPECT_EQ(fs::file_size(Mnt() / "spoilt.iso"), spoiltSize) << "the spoilt .ssif is stored once";
}

TEST_F(MountTest, AChangedSourceFailsReadsWithEioAndTheNextOpenGetsANewPlan)
{
  FDir.WriteFile("lib/movie/BDMV/index.bdmv", "INDX0200");
  const std::string original = PatternBytes(3 * 1024 * 1024, 7);
  FDir.WriteFile("lib/movie/BDMV/STREAM/00000.m2ts", original);
  const fs::path errors = FDir / "mount.err";
  auto mount = MountInForeground(errors);
  ASSERT_TRUE(WaitFor([&] { return IsMounted(Mnt()); })) << ReadWholeFile(errors);
  const fs::path image = Mnt() / "movie.iso";

  // Open from here on: one plan for every reader.
  const int held = open(image.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const std::string before = ReadWholeFile(image);
  ASSERT_NE(before.find(original.substr(0, 65536)), std::string::npos);
  const auto sizeBefore = fs::file_size(image);

  // Same size and modification time: only the change time moves.
  struct stat info;
  ASSERT_EQ(stat((Lib() / "movie/BDMV/STREAM/00000.m2ts").c_str(), &info), 0);
  const std::string changed = PatternBytes(3 * 1024 * 1024, 8);
  {
    std::fstream file(Lib() / "movie/BDMV/STREAM/00000.m2ts", std::ios::binary | std::ios::in | std::ios::out);
    file.write(changed.data(), static_cast<std::streamsize>(changed.size()));
  }
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (Lib() / "movie/BDMV/STREAM/00000.m2ts").c_str(), times, 0), 0);

  // Through a second descriptor while the first holds the plan: never the new bytes.
  {
    const int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string read;
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
      read.append(buffer.data(), static_cast<std::size_t>(got));
    EXPECT_LT(got, 0) << "the whole image was read although a source changed";
    EXPECT_EQ(errno, EIO);
    const auto differ = std::mismatch(read.begin(), read.end(), before.begin());
    EXPECT_TRUE(differ.first == read.end())
        << "bytes other than the plan's were served from offset " << (differ.first - read.begin()) << " of "
        << read.size();
    EXPECT_EQ(read.find(changed.substr(0, 4096)), std::string::npos) << "the changed file's bytes were served";
    close(fd);
  }
  EXPECT_EQ(fs::file_size(image), sizeBefore);
  close(held);
  EXPECT_NE(ReadWholeFile(errors).find("00000.m2ts"), std::string::npos)
      << "no log line names the changed file:\n" << ReadWholeFile(errors);

  // Nobody has it open any more: a new plan, with the new bytes.
  const std::string after = ReadWholeFile(image);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after.find(changed.substr(0, 65536)), std::string::npos);

  mount->Signal(SIGTERM);
  const int status = mount->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(IsMounted(Mnt())) << "SIGTERM left the mount standing";
}

TEST_F(MountTest, MoviesAddedAndRemovedShowUpInTheListing)
{
  WriteSyntheticBluray(Lib() / "first", {60});
  Mount();
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"first.iso"});
  WriteSyntheticBluray(Lib() / "second", {60});
  EXPECT_TRUE(WaitFor([&] { return Names(Mnt()) == std::set<std::string>{"first.iso", "second.iso"}; },
                      std::chrono::seconds(20)))
      << "the movie added never showed up";
  fs::remove_all(Lib() / "first");
  EXPECT_TRUE(WaitFor([&] { return Names(Mnt()) == std::set<std::string>{"second.iso"}; }, std::chrono::seconds(20)))
      << "the movie removed never went";
  EXPECT_TRUE(UdfReadMatchesSource(Mnt() / "second.iso", Lib() / "second"));
  // Moved to another folder of the library: a movie gone and one added,
  // which takes the name it had.
  fs::create_directories(Lib() / "shelf");
  fs::rename(Lib() / "second", Lib() / "shelf" / "second");
  EXPECT_TRUE(WaitFor(
      [&] {
        return Names(Mnt()) == std::set<std::string>{"second.iso"} &&
               UdfReadMatchesSource(Mnt() / "second.iso", Lib() / "shelf" / "second");
      },
      std::chrono::seconds(20)))
      << "the movie moved is no longer served";

  const TProcessResult unmount = RunProcess({"fusermount3", "-u", Mnt().string()});
  EXPECT_EQ(unmount.ExitCode, 0) << unmount.Err;
  EXPECT_FALSE(IsMounted(Mnt()));
}

TEST_F(MountTest, SigintUnmountsAForegroundMount)
{
  WriteSyntheticBluray(Lib() / "movie", {60});
  auto mount = MountInForeground(FDir / "mount.err");
  ASSERT_TRUE(WaitFor([&] { return IsMounted(Mnt()); })) << ReadWholeFile(FDir / "mount.err");
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"movie.iso"});
  mount->Signal(SIGINT);
  const int status = mount->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(IsMounted(Mnt()));
  EXPECT_TRUE(fs::is_empty(Mnt()));
  // Nothing but what the mount has to say.
  EXPECT_EQ(ReadWholeFile(FDir / "mount.err"), "");
}

TEST_F(MountTest, OnlyTheMountingUserReadsUnlessAllowOther)
{
  WriteSyntheticBluray(Lib() / "movie", {60});
  // The way to the mount point is open to everyone; the mount decides.
  fs::permissions(FDir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path image = Mnt() / "movie.iso";
  const auto readAsOther = [&image] {
    std::ifstream file(image, std::ios::binary);
    char byte = 0;
    return file.read(&byte, 1) ? std::string("read") : std::string("refused: ") + std::strerror(errno);
  };
  Mount();
  const std::string alone = RunUnprivileged(readAsOther);
  if (alone.rfind("skip:", 0) == 0)
    GTEST_SKIP() << alone;
  EXPECT_EQ(alone.rfind("refused", 0), 0u) << "another user could read the mount: " << alone;
  ASSERT_EQ(RunProcess({"fusermount3", "-u", Mnt().string()}).ExitCode, 0);

  Mount({"-o", "allow_other"});
  EXPECT_EQ(RunUnprivileged(readAsOther), "read");
}

TEST_F(MountTest, UnsuitableMountPointsAreRefused)
{
  WriteSyntheticBluray(Lib() / "movie", {60});
  FDir.WriteFile("full/file", "x");
  FDir.MakeDir("lib/inside");
  struct TRefusal {
    std::string MountPoint;
    std::string Message;
  };
  const TRefusal refusals[] = {
      {(FDir / "full").string(), "is not empty"},
      {(Lib() / "inside").string(), "lies inside the folder"},
      {(FDir / "missing").string(), "No such file or directory"},
  };
  for (const TRefusal &refusal : refusals) {
    const TProcessResult result = Cli({"mount", Lib().string(), refusal.MountPoint});
    EXPECT_EQ(result.ExitCode, 2) << refusal.MountPoint;
    EXPECT_NE(result.Err.find(refusal.Message), std::string::npos) << result.Err;
    EXPECT_FALSE(IsMounted(refusal.MountPoint));
  }
  Mount();
  const TProcessResult again = Cli({"mount", Lib().string(), Mnt().string()});
  EXPECT_EQ(again.ExitCode, 2);
  EXPECT_NE(again.Err.find("is a mount point already"), std::string::npos) << again.Err;
}

// Read whole through one descriptor.
std::string ReadAll(int AFd)
{
  std::string bytes;
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  for (ssize_t got; (got = pread(AFd, buffer.data(), buffer.size(), offset)) > 0; offset += got)
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  return bytes;
}

// A movie added that sorts first takes a free name: every image keeps its
// movie and its name, a reader holding one reads it to the end, and the
// same library mounted again shows the same names.
TEST_F(MountTest, NamesNeverMoveAndAHeldImageStaysItsMovie)
{
  WriteSyntheticBluray(Lib() / "B/Disc", {1200});
  WriteSyntheticBluray(Lib() / "C/Disc", {600});
  const std::string writtenB = ReadWholeFile(WrittenImage("B/Disc"));
  Mount();
  ASSERT_EQ(Names(Mnt()), (std::set<std::string>{"Disc.iso", "Disc (2).iso"}));
  ASSERT_EQ(fs::file_size(Mnt() / "Disc.iso"), writtenB.size());
  const int held = open((Mnt() / "Disc.iso").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  WriteSyntheticBluray(Lib() / "A/Disc", {60});
  ASSERT_TRUE(WaitFor([&] { return Names(Mnt()).size() == 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(Names(Mnt()), (std::set<std::string>{"Disc.iso", "Disc (2).iso", "Disc (3).iso"}));
  // Another reader opening the name meanwhile changes nothing for the holder.
  EXPECT_EQ(ReadWholeFile(Mnt() / "Disc.iso").size(), writtenB.size());
  const std::string heldBytes = ReadAll(held);
  close(held);
  EXPECT_EQ(heldBytes.size(), writtenB.size());
  EXPECT_TRUE(heldBytes == writtenB) << "the held image is not the movie it was opened as";
  const std::map<std::string, std::string> expected{
      {"Disc.iso", "B/Disc"}, {"Disc (2).iso", "C/Disc"}, {"Disc (3).iso", "A/Disc"}};
  for (const auto &[name, movie] : expected)
    EXPECT_TRUE(UdfReadMatchesSource(Mnt() / name, Lib() / movie)) << name << " is not " << movie;

  ASSERT_EQ(RunProcess({"fusermount3", "-u", Mnt().string()}).ExitCode, 0);
  Mount();
  EXPECT_EQ(Names(Mnt()), (std::set<std::string>{"Disc.iso", "Disc (2).iso", "Disc (3).iso"}));
  for (const auto &[name, movie] : expected)
    EXPECT_TRUE(UdfReadMatchesSource(Mnt() / name, Lib() / movie)) << "mounted again, " << name << " is not " << movie;
}

// The kernel is told the size the next open serves, and forgets what it
// was told before once a movie changed.
TEST_F(MountTest, AGrownSourceIsReadWholeRightAfterAStat)
{
  WriteSyntheticBluray(Lib() / "movie", {600});
  Mount();
  const fs::path image = Mnt() / "movie.iso";
  const auto before = fs::file_size(image);
  {
    std::ofstream stream(Lib() / "movie/BDMV/STREAM/00000.m2ts", std::ios::binary | std::ios::app);
    const std::string more = PatternBytes(1 << 20, 3);
    stream.write(more.data(), static_cast<std::streamsize>(more.size()));
  }
  const std::string read = ReadWholeFile(image);
  const auto told = fs::file_size(image);
  ASSERT_EQ(RunProcess({"fusermount3", "-u", Mnt().string()}).ExitCode, 0);
  const fs::path written = WrittenImage("movie");
  EXPECT_GT(fs::file_size(written), before);
  EXPECT_EQ(read.size(), fs::file_size(written)) << "the image read was cut";
  EXPECT_EQ(told, fs::file_size(written));
  EXPECT_TRUE(read == ReadWholeFile(written)) << "the image read is not the one `image` writes";
}

// Reading the sources (a backup, a media indexer, the mount's own scans)
// or a chmod of them changes nothing in their images: the movie is planned
// again (its files' change times moved) and gives the same bytes.
TEST_F(MountTest, AMoviesImageStaysTheSameWhenItsFilesAreReadOrChmodded)
{
  WriteSyntheticBluray(Lib() / "movie", {600});
  const fs::path written = WrittenImage("movie");
  Mount();
  const std::string first = Sha256(Mnt() / "movie.iso");
  EXPECT_EQ(first, Sha256(written));
  const timespec later[2] = {{std::time(nullptr) + 3600, 0}, {0, UTIME_OMIT}};
  for (const auto &entry : fs::recursive_directory_iterator(Lib()))
    ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), later, 0), 0);
  // Past the time the mount trusts its latest look at the files.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Sha256(Mnt() / "movie.iso"), first) << "reading the files changed the image";
  EXPECT_EQ(Sha256(Mnt() / "movie.iso"), first);
  for (const auto &entry : fs::recursive_directory_iterator(Lib() / "movie"))
    if (entry.is_regular_file())
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                      fs::perm_options::replace);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Sha256(Mnt() / "movie.iso"), first) << "a chmod of the files changed the image";
}

// A network player's way to an image: smbd shares the mount (mounted with
// -o allow_other, as smbd reads as the share's user) and smbclient gets an
// image whose source grew a moment before: the whole image, byte for byte
// what `image` writes. smbd listens on the loopback interface on a free
// port, its configuration and state in the test's folder.
TEST_F(MountTest, ASambaClientGetsTheImageOfASourceThatJustGrew)
{
  const fs::path smbd = SystemProgram("smbd");
  const fs::path smbclient = SystemProgram("smbclient");
  if (smbd.empty() || smbclient.empty())
    GTEST_SKIP() << "smbd and smbclient (packages samba, smbclient) are not installed";
  if (geteuid() != 0)
    GTEST_SKIP() << "smbd serves a share as another user only when started by root";
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0) << "no free port on the loopback interface";

  // The image of the movie as it will be once its stream grew, written into
  // the mount point's folder before the mount; then the stream is cut back.
  WriteSyntheticBluray(Lib() / "movie", {600});
  const fs::path stream = Lib() / "movie/BDMV/STREAM/00000.m2ts";
  const auto shortSize = fs::file_size(stream);
  const std::string more = PatternBytes(3 << 20, 5);
  const auto grow = [&] {
    std::ofstream(stream, std::ios::binary | std::ios::app).write(more.data(), static_cast<std::streamsize>(more.size()));
    const timespec grown[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stream.c_str(), grown, 0), 0);
  };
  grow();
  const fs::path written = WrittenImage("movie");
  fs::resize_file(stream, shortSize);

  // smbd reads as nobody: the way to the mount is open to everyone.
  fs::permissions(FDir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Mount({"-o", "allow_other"});
  const TConnection connection(Mnt());
  const fs::path samba = FDir / "samba";
  FDir.MakeDir("samba/state/ncalrpc");
  const std::string state = (samba / "state").string();
  FDir.WriteFile("samba/smb.conf", "[global]\n"
                                   "server role = standalone server\n"
                                   "interfaces = 127.0.0.1\n"
                                   "bind interfaces only = yes\n"
                                   "smb ports = " + std::to_string(port) + "\n"
                                   "map to guest = Bad User\n"
                                   "guest account = nobody\n"
                                   "pid directory = " + state + "\n"
                                   "lock directory = " + state + "\n"
                                   "state directory = " + state + "\n"
                                   "cache directory = " + state + "\n"
                                   "private dir = " + state + "\n"
                                   "ncalrpc dir = " + state + "/ncalrpc\n"
                                   "passdb backend = tdbsam:" + state + "/passdb.tdb\n"
                                   "log file = " + state + "/log\n"
                                   "load printers = no\n"
                                   "printcap name = /dev/null\n"
                                   "disable spoolss = yes\n"
                                   "kernel oplocks = no\n"
                                   "kernel share modes = no\n"
                                   "posix locking = no\n"
                                   "[movies]\n"
                                   "path = " + Mnt().string() + "\n"
                                   "read only = yes\n"
                                   "guest ok = yes\n"
                                   "force user = nobody\n");
  TChild server({smbd.string(), "--foreground", "-s", (samba / "smb.conf").string()},
                samba / "smbd.err");
  struct TStop {
    TChild &Server;
    ~TStop()
    {
      Server.Signal(SIGTERM);
      Server.WaitWithin(std::chrono::seconds(10));
    }
  } stop{server};
  if (!WaitFor([&] { return LoopbackPortAnswers(port) || server.WaitWithin(std::chrono::milliseconds(0)); },
               std::chrono::seconds(20)) ||
      !LoopbackPortAnswers(port))
    GTEST_SKIP() << "smbd does not serve here: " << ReadWholeFile(samba / "smbd.err")
                 << ReadWholeFile(samba / "state/log");
  const auto client = [&](const std::string &ACommand) {
    TChild running({smbclient.string(), "//127.0.0.1/movies", "-p", std::to_string(port), "-N", "-c", ACommand},
                   samba / "smbclient.err");
    const auto status = running.WaitWithin(std::chrono::seconds(60));
    if (!status)
      connection.Abort();
    EXPECT_TRUE(status) << "smbclient hangs on '" << ACommand << "'";
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  };

  // The player has seen the image as it is; the stream grows; it gets the image.
  ASSERT_TRUE(client("ls")) << ReadWholeFile(samba / "smbclient.err");
  grow();
  const fs::path got = FDir / "got.iso";
  ASSERT_TRUE(client("get movie.iso " + got.string())) << ReadWholeFile(samba / "smbclient.err");
  const std::string gotBytes = ReadWholeFile(got);
  const std::string writtenBytes = ReadWholeFile(written);
  EXPECT_EQ(gotBytes.size(), writtenBytes.size()) << "the image got over Samba was cut";
  EXPECT_TRUE(gotBytes == writtenBytes) << "the image got over Samba is not the one `image` writes";
}

TEST_F(MountTest, AMovieAddedSinceTheListingOpensByItsName)
{
  WriteSyntheticBluray(Lib() / "first", {60});
  Mount();
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"first.iso"});
  WriteSyntheticBluray(Lib() / "second", {60});
  // Past the time between two searches, and nobody lists the folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(UdfReadMatchesSource(Mnt() / "second.iso", Lib() / "second"));
}

// A link that leads the search into the mount point would make the mount
// read itself; one there at the start is refused, one made later skipped.
TEST_F(MountTest, TheMountNeverSearchesItself)
{
  WriteSyntheticBluray(Lib() / "movie", {60});
  for (const fs::path &target : {Mnt(), FDir.Path()}) {
    SCOPED_TRACE(target);
    fs::create_directory_symlink(target, Lib() / "link");
    const TProcessResult result = Cli({"mount", Lib().string(), Mnt().string()});
    if (IsMounted(Mnt())) {
      TConnection(Mnt()).Abort();
      RunProcess({"fusermount3", "-u", "-z", Mnt().string()});
    }
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Err.find("leads into the mount point"), std::string::npos) << result.Err;
    fs::remove(Lib() / "link");
  }

  Mount();
  const TConnection connection(Mnt());
  if (!connection.CanAbort())
    GTEST_SKIP() << "the FUSE connections (fusectl) cannot be reached: a mount reading itself could hang the test";
  fs::create_directory_symlink(Mnt(), Lib() / "link");
  WriteSyntheticBluray(Lib() / "later", {60});
  const std::set<std::string> expected{"movie.iso", "later.iso"};
  std::optional<std::set<std::string>> listed;
  // Until the search has run again (at most every 2 seconds).
  for (int round = 0; round < 10; ++round) {
    listed = ListedWithin(Mnt(), connection);
    if (!listed || *listed == expected)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(listed) << "listing the mount hangs";
  EXPECT_EQ(*listed, expected);
}

// A link inside a movie folder that leads into the mount (to an image, or
// to MOUNTPOINT itself) would have the mount ask itself while it serves a
// request. The mount refuses every request of its own, so that movie's
// image fails with a line naming the link, and the rest of the mount goes
// on answering. Every wait has a deadline, and the FUSE connection is
// aborted when one passes, so that a mount waiting on itself cannot hold
// the test.
struct TLinkIntoTheMount {
  const char *Name;
  std::string Link;   // in the library
  std::string Target; // in the mount point; empty: the mount point itself
  bool NewMovie;      // the link comes with a movie added to the mounted library
};

class MountLinkTest : public MountTest, public ::testing::WithParamInterface<TLinkIntoTheMount> {};

TEST_P(MountLinkTest, IsNeverFollowedAndTheMountGoesOnAnswering)
{
  const TLinkIntoTheMount &link = GetParam();
  WriteSyntheticBluray(Lib() / "Movie", {60});
  WriteSyntheticBluray(Lib() / "Other", {600});
  const std::string other = Sha256(WrittenImage("Other"));
  const fs::path errors = FDir / "mount.err";
  auto mount = MountInForeground(errors);
  ASSERT_TRUE(WaitFor([&] { return IsMounted(Mnt()); })) << ReadWholeFile(errors);
  const TConnection connection(Mnt());
  if (!connection.CanAbort())
    GTEST_SKIP() << "the FUSE connections (fusectl) cannot be reached: a mount reading itself could hang the test";
  const auto unhang = [&] {
    connection.Abort();
    mount->Signal(SIGKILL);
  };
  const auto within = [&](TChild &AChild, const char *AWhat) {
    const auto status = AChild.WaitWithin(std::chrono::seconds(20));
    if (!status)
      unhang();
    EXPECT_TRUE(status) << AWhat << " hangs: the mount waits on itself";
    return status;
  };
  ASSERT_EQ(Names(Mnt()), (std::set<std::string>{"Movie.iso", "Other.iso"}));

  if (link.NewMovie)
    WriteSyntheticBluray(Lib() / "New", {60});
  fs::create_symlink(Mnt() / link.Target, Lib() / link.Link);
  // Past the time the mount trusts its latest look at the files.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  if (link.NewMovie) {
    const auto listed = ListedWithin(Mnt(), connection);
    if (!listed)
      mount->Signal(SIGKILL);
    ASSERT_TRUE(listed) << "listing the mount hangs: the mount waits on itself";
    EXPECT_EQ(*listed, (std::set<std::string>{"Movie.iso", "Other.iso"}))
        << "the movie whose file is an image of the mount is served";
  } else {
    TChild reading({"cat", (Mnt() / "Movie.iso").string()});
    const auto read = within(reading, "reading the image");
    ASSERT_TRUE(read);
    EXPECT_FALSE(WIFEXITED(*read) && WEXITSTATUS(*read) == 0) << "the image of a movie with the link was served";
  }
  EXPECT_NE(ReadWholeFile(errors).find((Lib() / link.Link).string() + "'"), std::string::npos)
      << "no line names the link:\n" << ReadWholeFile(errors);
  EXPECT_NE(ReadWholeFile(errors).find("leads into this mount"), std::string::npos) << ReadWholeFile(errors);

  // The rest of the mount answers, with the right bytes.
  TChild hashing({"sh", "-c", "sha256sum \"$0\" > \"$1\"", (Mnt() / "Other.iso").string(), (FDir / "sum").string()});
  const auto hashed = within(hashing, "reading another image");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(ReadWholeFile(FDir / "sum").substr(0, 64), other);
  mount->Signal(SIGTERM);
  const auto ended = mount->WaitWithin(std::chrono::seconds(20));
  if (!ended)
    unhang();
  EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "the mount does not end after SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(
    Links, MountLinkTest,
    ::testing::Values(TLinkIntoTheMount{"StreamToAnImage", "Movie/BDMV/STREAM/00009.m2ts", "Other.iso", false},
                      TLinkIntoTheMount{"FolderToTheMountPoint", "Movie/BDMV/AUXDATA", "", false},
                      TLinkIntoTheMount{"StreamOfANewMovieToAnImage", "New/BDMV/STREAM/00009.m2ts", "Other.iso", true}),
    [](const ::testing::TestParamInfo<TLinkIntoTheMount> &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(MountTest, AStaleMountPointOfAKilledMountIsRecovered)
{
  WriteSyntheticBluray(Lib() / "movie", {60});
  {
    auto killed = MountInForeground(FDir / "killed.err");
    ASSERT_TRUE(WaitFor([&] { return IsMounted(Mnt()); })) << ReadWholeFile(FDir / "killed.err");
    killed->Signal(SIGKILL);
    killed->Wait();
  }
  struct statfs system {};
  ASSERT_NE(statfs(Mnt().c_str(), &system), 0);
  ASSERT_EQ(errno, ENOTCONN);
  Mount();
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"movie.iso"});
}

// A .ssif whose proof is due again never holds up a request: the image is
// served with it in full meanwhile, the rest of the mount answers, and
// SIGTERM unmounts at once. The library lies on a file system that reads
// at 4 MB/s, so that a proof takes seconds.
TEST_F(MountTest, AProofDueAgainHoldsUpNoRequest)
{
  FDir.MakeDir("slow");
  TThreeDMovie threeD;
  threeD.Extents = 40;
  threeD.MaxUnitsPerExtent = 100;
  WriteThreeDMovie(FDir / "slow/threeD", threeD);
  WriteSyntheticBluray(FDir / "slow/other", {60});
  const TProcessResult bind = RunProcess({"bindfs", "--read-rate=4M", (FDir / "slow").string(), Lib().string()});
  if (bind.ExitCode != 0)
    GTEST_SKIP() << "bindfs cannot make a slow file system here: " << bind.Err;
  struct TUnbind {
    fs::path Point;
    ~TUnbind() { RunProcess({"fusermount3", "-u", "-z", Point.string()}); }
  } unbind{Lib()};

  auto mount = MountInForeground(FDir / "mount.err");
  ASSERT_TRUE(WaitFor([&] { return IsMounted(Mnt()); }, std::chrono::seconds(120))) << ReadWholeFile(FDir / "mount.err");
  const TConnection connection(Mnt());
  const auto unhang = [&] {
    connection.Abort();
    mount->Signal(SIGKILL);
  };
  ASSERT_EQ(Names(Mnt()), (std::set<std::string>{"threeD.iso", "other.iso"}));
  fs::permissions(Lib() / "threeD/BDMV/STREAM/SSIF/00001.ssif", fs::perms::owner_read, fs::perm_options::replace);
  std::vector<std::unique_ptr<TChild>> readers;
  for (int i = 0; i < 8; ++i)
    readers.push_back(std::make_unique<TChild>(
        std::vector<std::string>{"dd", "if=" + (Mnt() / "threeD.iso").string(), "of=/dev/null", "count=0"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  constexpr std::chrono::seconds Answer{3};
  TChild listing({"ls", "-l", Mnt().string()});
  const auto listed = listing.WaitWithin(Answer);
  TChild asking({"stat", (Mnt() / "other.iso").string()});
  const auto asked = asking.WaitWithin(Answer);
  EXPECT_TRUE(listed && WIFEXITED(*listed) && WEXITSTATUS(*listed) == 0) << "the listing is held up";
  EXPECT_TRUE(asked && WIFEXITED(*asked) && WEXITSTATUS(*asked) == 0) << "a stat of another image is held up";
  // Each open makes the movie's plan through the slow file system (its
  // .clpi and the .ssif's first bytes), which takes its time; none waits
  // for the proof, and each is served.
  for (auto &reader : readers) {
    const auto read = reader->WaitWithin(std::chrono::seconds(60));
    EXPECT_TRUE(read && WIFEXITED(*read) && WEXITSTATUS(*read) == 0) << "a reader of the 3D image failed";
  }

  mount->Signal(SIGTERM);
  const bool unmounted = WaitFor([&] { return !IsMounted(Mnt()); }, Answer);
  if (!unmounted)
    unhang();
  EXPECT_TRUE(unmounted) << "SIGTERM does not unmount at once";
  const auto ended = mount->WaitWithin(std::chrono::seconds(60));
  if (!ended)
    unhang();
  EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "the mount does not end after SIGTERM";
}

} // namespace
