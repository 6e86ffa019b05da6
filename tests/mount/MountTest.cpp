// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-cli mount as a user runs it: real FUSE mounts of movie libraries,
// whose images must hold exactly the bytes `ostrail-cli image` writes and
// open in every reader; sources that change make reads fail rather than
// hand out other bytes; movies added show up; and the mount ends cleanly.

#include "SyntheticBluray.h"
#include "support/ImageReaders.h"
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
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

extern char **environ;

namespace {

const std::vector<std::string> Environment{"SOURCE_DATE_EPOCH=1700000000", "LC_ALL=C.UTF-8"};

bool IsMounted(const fs::path &APath)
{
  struct stat self, parent;
  return stat(APath.c_str(), &self) == 0 && stat((APath / "..").c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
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

// A mount in the foreground, its stderr in a file.
class TForegroundMount {
public:
  TForegroundMount(const std::vector<std::string> &AArguments, const fs::path &AErrFile)
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, AErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments{OSTRAIL_CLI, "mount", "-f"};
    arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
    std::vector<char *> argv, envp;
    for (std::string &argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = Environment;
    for (char **variable = environ; *variable; ++variable)
      environment.push_back(*variable);
    for (std::string &variable : environment)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int error = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
      throw std::runtime_error("cannot start " + arguments[0]);
  }
  ~TForegroundMount()
  {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait();
    }
  }
  void Signal(int ASignal) const { kill(FPid, ASignal); }
  int Wait()
  {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
  }

private:
  pid_t FPid = -1;
};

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
  void TearDown() override
  {
    if (IsMounted(Mnt()))
      RunProcess({"fusermount3", "-u", "-z", Mnt().string()});
  }

  fs::path Mnt() const { return FDir / "mnt"; }
  fs::path Lib() const { return FDir / "lib"; }

  TProcessResult Cli(const std::vector<std::string> &AArguments) const
  {
    std::vector<std::string> argv{OSTRAIL_CLI};
    argv.insert(argv.end(), AArguments.begin(), AArguments.end());
    std::vector<std::string> environment = Environment;
    environment.push_back("XDG_CONFIG_HOME=" + (FDir / "config").string());
    return RunProcess(argv, environment);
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

  // What `ostrail-cli image` writes for the movie.
  fs::path WrittenImage(const std::string &AMovie, const std::vector<std::string> &AOptions = {})
  {
    const fs::path image = FDir / "out" / (fs::path(AMovie).filename().string() + ".iso");
    std::vector<std::string> arguments{"image", "-q"};
    arguments.insert(arguments.end(), AOptions.begin(), AOptions.end());
    arguments.push_back((Lib() / AMovie).string());
    arguments.push_back(image.string());
    const TProcessResult result = Cli(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Describe(arguments);
    return image;
  }

  TTempDir FDir{"ostrail-mount"};
};

TEST_F(MountTest, EachMovieIsTheImageImageWritesAndEveryReaderAcceptsIt)
{
  WriteSyntheticBluray(Lib() / "Show/Disc 1", {3600, 600});
  WriteSyntheticBluray(Lib() / "Other/Disc 1", {1200});
  WriteSyntheticBluray(Lib() / "The  Movie", {95});
  FDir.FreezeAccessTimes("lib");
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
    const fs::path written = WrittenImage(movie, {"--volume-name", "auto"});
    EXPECT_EQ(fs::file_size(mounted), fs::file_size(written));
    EXPECT_EQ(Sha256(mounted), Sha256(written));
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
  FDir.FreezeAccessTimes("lib");
  Mount(GetParam().Options);
  const fs::path written = WrittenImage("movie", GetParam().Options);
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"movie.iso"});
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
  const auto exactSize = fs::file_size(Mnt() / "exact.iso");
  const auto spoiltSize = fs::file_size(Mnt() / "spoilt.iso");
  EXPECT_LT(exactSize + ssif / 2, spoiltSize) << "the exact .ssif is not stored once, or the spoilt one is";
}

TEST_F(MountTest, AChangedSourceFailsReadsWithEioAndTheNextOpenGetsANewPlan)
{
  FDir.WriteFile("lib/movie/BDMV/index.bdmv", "INDX0200");
  const std::string original = PatternBytes(3 * 1024 * 1024, 7);
  FDir.WriteFile("lib/movie/BDMV/STREAM/00000.m2ts", original);
  const fs::path errors = FDir / "mount.err";
  TForegroundMount mount({Lib().string(), Mnt().string()}, errors);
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

  mount.Signal(SIGTERM);
  const int status = mount.Wait();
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

  const TProcessResult unmount = RunProcess({"fusermount3", "-u", Mnt().string()});
  EXPECT_EQ(unmount.ExitCode, 0) << unmount.Err;
  EXPECT_FALSE(IsMounted(Mnt()));
}

TEST_F(MountTest, SigintUnmountsAForegroundMount)
{
  WriteSyntheticBluray(Lib() / "movie", {60});
  TForegroundMount mount({Lib().string(), Mnt().string()}, FDir / "mount.err");
  ASSERT_TRUE(WaitFor([&] { return IsMounted(Mnt()); })) << ReadWholeFile(FDir / "mount.err");
  EXPECT_EQ(Names(Mnt()), std::set<std::string>{"movie.iso"});
  mount.Signal(SIGINT);
  const int status = mount.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(IsMounted(Mnt()));
  EXPECT_TRUE(fs::is_empty(Mnt()));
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

} // namespace
