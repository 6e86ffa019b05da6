// SPDX-License-Identifier: GPL-3.0-or-later
// Claims on images, and images kept because they stand complete: what lets
// many workers share one output folder and a rerun skip finished work.

#include "catalog/ImageClaimFile.h"
#include "catalog/ImageClaims.h"
#include "image/IsoBuilder.h"
#include "image/IsoBuilderError.h"
#include "image/TemporaryImageFile.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"
#include "verify/ImageTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A builder that claims its images as the front-ends' builders do.
class TClaimingBuilder : public TIsoBuilder {
public:
  TClaimingBuilder() { SetImageClaimer(ClaimImageByFile); }
};

std::int64_t Now()
{
  return static_cast<std::int64_t>(std::time(nullptr));
}

// The pid of a process that existed and has ended.
long EndedPid()
{
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string ReadText(const fs::path &APath)
{
  std::ifstream file(APath);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class ImageClaimTest : public ::testing::Test {
protected:
  void SetUp() override { FDir.WriteFile("movie/BDMV/STREAM/00000.m2ts", PatternBytes(300 * 1024, 7)); }
  fs::path Image() const { return FDir / "out/movie.iso"; }
  fs::path Claim() const { return FDir / "out/.movie.iso.ostrail-claim"; }
  void WriteClaim(const TClaimHolder &AHolder) const { FDir.WriteFile("out/.movie.iso.ostrail-claim", ClaimFileText(AHolder)); }
  // A worker's claim on this fixture's image, for its movie.
  TClaimHolder Holder(const std::string &AHost, long APid, std::int64_t AHeartbeat) const
  {
    TClaimHolder holder = OwnClaimHolder();
    holder.Host = AHost;
    holder.Pid = APid;
    holder.Heartbeat = AHeartbeat;
    holder.Movie = ClaimMovieOf((FDir / "movie").string());
    return holder;
  }
  void Build(TIsoBuilder &ABuilder) const
  {
    ABuilder.Build((FDir / "movie").string(), Image().string(), "BDAREA");
  }

  TTempDir FDir{"ostrail-claim"};
};

TEST_F(ImageClaimTest, AClaimIsTakenOverOnlyWhenItsHolderIsProvablyGone)
{
  const TClaimHolder self = OwnClaimHolder();
  ASSERT_NE(self.ProcessStart, 0u) << "this process's start time is unknown";
  ASSERT_FALSE(self.BootId.empty()) << "no boot id in /proc/sys/kernel/random/boot_id";
  ASSERT_FALSE(self.PidNamespace.empty()) << "no /proc/self/ns/pid";
  // The rule leans on no machine id (a minimal root has none): every case is
  // judged by this process once as a machine with an id and once without.
  TClaimHolder withId = self;
  withId.MachineId = "0123456789abcdef0123456789abcdef";
  TClaimHolder withoutId = self;
  withoutId.MachineId.clear();
  TClaimSettings settings;
  settings.TimeoutSeconds = 60;
  const std::int64_t now = Now();
  // A claim written on this machine (its machine id, if it has one) by AHost.
  using TMake = std::function<std::optional<TClaimHolder>(const TClaimHolder &ASelf)>;
  const auto here = [this](long APid, std::int64_t AHeartbeat, const std::function<void(TClaimHolder &)> &AChange = {}) {
    return TMake([=, this](const TClaimHolder &ASelf) {
      TClaimHolder holder = Holder(ASelf.Host, APid, AHeartbeat);
      holder.MachineId = ASelf.MachineId;
      if (AChange)
        AChange(holder);
      return std::optional<TClaimHolder>(holder);
    });
  };
  const auto elsewhere = [this](std::int64_t AHeartbeat, std::int64_t AInterval) {
    return TMake([=, this](const TClaimHolder &) {
      TClaimHolder holder = Holder("elsewhere.example", 1, AHeartbeat);
      holder.HeartbeatSeconds = AInterval;
      holder.BootId = "its-own-boot";
      return std::optional<TClaimHolder>(holder);
    });
  };
  const TMake unreadable = [](const TClaimHolder &) { return std::optional<TClaimHolder>(); };
  const long ended = EndedPid();
  const auto anotherBoot = [](TClaimHolder &AHolder) { AHolder.BootId = "another-boot"; };
  struct TCase {
    const char *What;
    TMake Holder;
    std::int64_t Modified;
    bool AbandonedWithId;
    bool AbandonedWithoutId;
  };
  const TCase cases[] = {
      {"this process, beating", here(self.Pid, now), now, false, false},
      // A live holder with a long timeout beats rarely, a stopped one not at
      // all: no timeout of the taker's makes it gone.
      {"this process, silent for a day", here(self.Pid, now - 86400), now, false, false},
      {"an ended process on this host", here(ended, now), now, true, true},
      {"a later process under the holder's pid",
       here(self.Pid, now, [&self](TClaimHolder &AHolder) { AHolder.ProcessStart = self.ProcessStart + 1; }), now, true,
       true},
      // Only a machine id tells this machine before a reboot from another
      // box of the same name: without one, the heartbeat decides.
      {"this host before a reboot, beating", here(self.Pid, now, anotherBoot), now, true, false},
      {"this host before a reboot, silent for three beats", here(self.Pid, now - 91, anotherBoot), now, true, true},
      {"a box of the same name and another machine id, beating, its pid no process here",
       here(ended, now,
            [](TClaimHolder &AHolder) {
              AHolder.MachineId = "another-machine";
              AHolder.BootId = "its-own-boot";
            }),
       now, false, false},
      {"a box of the same name without a machine id, beating, its pid no process here",
       here(ended, now,
            [](TClaimHolder &AHolder) {
              AHolder.MachineId.clear();
              AHolder.BootId = "its-own-boot";
            }),
       now, false, false},
      {"a box of the same name without a machine id, silent for three beats",
       here(ended, now - 91,
            [](TClaimHolder &AHolder) {
              AHolder.MachineId.clear();
              AHolder.BootId = "its-own-boot";
            }),
       now, true, true},
      {"this kernel, no machine id in the claim, an ended process",
       here(ended, now, [](TClaimHolder &AHolder) { AHolder.MachineId.clear(); }), now, true, true},
      {"a container on this kernel with its own pid namespace, beating, its pid no process here",
       here(ended, now, [](TClaimHolder &AHolder) { AHolder.PidNamespace = "pid:[1]"; }), now, false, false},
      {"an earlier version's claim from this host naming no namespace, beating, its pid no process here",
       here(ended, now, [](TClaimHolder &AHolder) { AHolder.PidNamespace.clear(); }), now, false, false},
      {"a claim naming no boot, beating, its pid no process here",
       here(ended, now, [](TClaimHolder &AHolder) { AHolder.BootId.clear(); }), now, false, false},
      {"another host, beating", elsewhere(now - 59, 10), now, false, false},
      {"another host, silent past the timeout", elsewhere(now - 61, 10), now, true, true},
      {"another host beating every 30 s, silent past the timeout only", elsewhere(now - 80, 30), now, false, false},
      {"another host beating every 30 s, silent for three beats", elsewhere(now - 91, 30), now, true, true},
      {"another host that says it beats hourly", elsewhere(now - 91, 3600), now, true, true},
      {"an earlier version's claim, silent past the timeout only", elsewhere(now - 80, 0), now, false, false},
      {"an earlier version's claim, silent for three beats", elsewhere(now - 91, 0), now, true, true},
      {"a clock a little ahead", elsewhere(now + 59, 10), now, false, false},
      {"a heartbeat a day ahead", elsewhere(now + 86400, 10), now, true, true},
      {"a heartbeat in 2100", elsewhere(4102444800, 10), now, true, true},
      {"a heartbeat 10^18 s ahead", elsewhere(1000000000000000000, 10), now, true, true},
      {"a heartbeat at the end of time", elsewhere(INT64_MAX, 10), now, true, true},
      {"a heartbeat at the start of time", elsewhere(INT64_MIN, 10), now, true, true},
      {"not written yet, new", unreadable, now, false, false},
      {"never written, old", unreadable, now - 61, true, true},
      {"never written, dated a day ahead", unreadable, now + 86400, true, true},
  };
  for (const TCase &item : cases) {
    EXPECT_EQ(IsClaimAbandoned(item.Holder(withId), item.Modified, now, settings, withId), item.AbandonedWithId)
        << item.What << ", judged on a machine with a machine id";
    EXPECT_EQ(IsClaimAbandoned(item.Holder(withoutId), item.Modified, now, settings, withoutId),
              item.AbandonedWithoutId)
        << item.What << ", judged on a machine without a machine id";
  }

  TClaimHolder written = self;
  written.HeartbeatSeconds = 20;
  written.TemporaryImage = ".movie.iso.ostrail-Ab12Cd";
  const auto parsed = ParseClaimFile(ClaimFileText(written));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Host, self.Host);
  EXPECT_EQ(parsed->Pid, self.Pid);
  EXPECT_EQ(parsed->BootId, self.BootId);
  EXPECT_EQ(parsed->Heartbeat, self.Heartbeat);
  EXPECT_EQ(parsed->MachineId, self.MachineId);
  EXPECT_EQ(parsed->PidNamespace, self.PidNamespace);
  EXPECT_EQ(parsed->ProcessStart, self.ProcessStart);
  EXPECT_EQ(parsed->HeartbeatSeconds, 20);
  EXPECT_EQ(parsed->TemporaryImage, written.TemporaryImage);
  EXPECT_FALSE(ParseClaimFile(ClaimFileText(self).substr(0, 20))) << "a claim cut short says nothing";
  // The first version's lines come first and unchanged, so that its
  // workers, which pass over lines they do not know, read a claim alike.
  EXPECT_EQ(ClaimFileText(written).rfind("ostrail-claim 1\nhost=" + self.Host + "\npid=" + std::to_string(self.Pid) +
                                             "\nboot=" + self.BootId + "\nstarted=" + std::to_string(self.Started) +
                                             "\nheartbeat=" + std::to_string(self.Heartbeat) + "\n",
                                         0),
            0u);
  const auto earlier = ParseClaimFile("ostrail-claim 1\nhost=h\npid=5\nboot=b\nstarted=1\nheartbeat=2\n");
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->ProcessStart, 0u);
  EXPECT_EQ(earlier->HeartbeatSeconds, 0);
  EXPECT_TRUE(earlier->TemporaryImage.empty());
  // A number no clock holds: the claim says nothing, its file's time counts.
  EXPECT_FALSE(ParseClaimFile("ostrail-claim 1\nhost=h\npid=5\nheartbeat=100000000000000000000\n"));
}

// Two movies may be given one image name by workers handed different
// libraries: a claim tells its movie from any other, and a claim that does
// not say (an earlier version's) proves no movie.
TEST_F(ImageClaimTest, AClaimNamesItsMovieAndTellsItFromAnother)
{
  FDir.WriteFile("other/BDMV/index.bdmv", "INDX0200");
  const TClaimHolder self = OwnClaimHolder();
  const TClaimMovie mine = ClaimMovieOf((FDir / "movie/").string());
  EXPECT_EQ(mine.Folder, (FDir / "movie").string());
  ASSERT_NE(mine.Inode, 0u);

  TClaimHolder written = Holder(self.Host, self.Pid, Now());
  written.Movie->Folder = "/lib/odd\nname %0A 100%\x7F\xFF";
  const auto parsed = ParseClaimFile(ClaimFileText(written));
  ASSERT_TRUE(parsed && parsed->Movie);
  EXPECT_EQ(parsed->Movie->Folder, written.Movie->Folder);
  EXPECT_EQ(parsed->Movie->Device, written.Movie->Device);
  EXPECT_EQ(parsed->Movie->Inode, written.Movie->Inode);
  EXPECT_FALSE(ParseClaimFile("ostrail-claim 1\nhost=h\npid=5\nheartbeat=2\n")->Movie);

  const auto claimFor = [&](const std::string &AHost, const TClaimMovie &AMovie) {
    TClaimHolder holder = Holder(AHost, 1, Now());
    holder.Movie = AMovie;
    return holder;
  };
  TClaimMovie otherDevice = mine;
  otherDevice.Device += 1;
  TClaimMovie otherPath = mine;
  otherPath.Folder = "/mnt/elsewhere/movie";
  // This machine before a reboot, or a box of the same name: device
  // numbers may mean another disk there.
  TClaimHolder anotherBoot = claimFor(self.Host, otherDevice);
  anotherBoot.BootId = "another-boot";
  TClaimHolder unnamed = Holder("elsewhere.example", 1, Now());
  unnamed.Movie.reset();
  struct TCase {
    const char *What;
    TClaimHolder Holder;
    bool Builds;
  };
  const TCase cases[] = {
      {"this folder, this machine", claimFor(self.Host, mine), true},
      {"this folder, another host", claimFor("elsewhere.example", mine), true},
      {"another folder, this machine", claimFor(self.Host, ClaimMovieOf((FDir / "other").string())), false},
      {"another folder, another host", claimFor("elsewhere.example", ClaimMovieOf((FDir / "other").string())), false},
      {"this inode on another device", claimFor(self.Host, otherDevice), false},
      {"this inode under another path, another host", claimFor("elsewhere.example", otherPath), false},
      {"this path and inode, another boot of a host of this name", anotherBoot, true},
      {"no movie named", unnamed, false},
  };
  for (const TCase &item : cases)
    EXPECT_EQ(ClaimBuildsMovie(item.Holder, mine, self), item.Builds) << item.What;
}

// The hook between the steps of claiming, removed on every way out.
struct TStepHook {
  explicit TStepHook(TClaimStepHook AHook) { SetClaimStepHook(std::move(AHook)); }
  ~TStepHook() { SetClaimStepHook({}); }
  TStepHook(const TStepHook &) = delete;
  TStepHook &operator=(const TStepHook &) = delete;
};

// Every name in AFolder.
std::vector<std::string> Names(const fs::path &AFolder)
{
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(AFolder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Workers that all meet one stale claim (a crashed parallel batch run
// again) race to take it over. Each case replays, between this taker's
// steps, what another worker does; the fresh claim that worker makes (here
// this process's: a live holder) always survives, as the same file.
TEST_F(ImageClaimTest, ATakeoverRacingAnotherWorkersFreshClaimNeverRemovesIt)
{
  FDir.MakeDir("out");
  const TClaimHolder self = OwnClaimHolder();
  const TClaimMovie movie = ClaimMovieOf((FDir / "movie").string());
  const std::string fresh = ClaimFileText(Holder(self.Host, self.Pid, Now()));
  // Creates the fresh claim as a worker does (O_EXCL); its inode.
  const auto create = [this, &fresh]() -> ino_t {
    const int fd = open(Claim().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
    struct stat info {};
    fstat(fd, &info);
    close(fd);
    return info.st_ino;
  };
  struct TCase {
    const char *What;
    TClaimStep When;
    // What the other worker does then; the inode of its fresh claim, or 0.
    std::function<ino_t()> Other;
  };
  const TCase cases[] = {
      {"the stale claim taken over and replaced before this taker's move (on ext4 the new file gets its number)",
       TClaimStep::Judged,
       [&] {
         fs::rename(Claim(), FDir / "out/.movie.iso.ostrail-claim-Other1");
         fs::remove(FDir / "out/.movie.iso.ostrail-claim-Other1");
         return create();
       }},
      // What a taker sees over NFS when another host's unlink freed the
      // number and its new claim got it: the same number, another claim.
      // (A holder that beat again since it was judged looks the same.)
      {"the stale claim's file holding a fresh claim by the move", TClaimStep::Judged,
       [&] {
         std::ofstream(Claim(), std::ios::trunc) << fresh;
         struct stat info {};
         stat(Claim().c_str(), &info);
         return info.st_ino;
       }},
      {"a fresh claim made between the move and the check", TClaimStep::MovedAside, [&] { return create(); }},
  };
  for (const TCase &item : cases) {
    fs::remove_all(FDir / "out");
    FDir.MakeDir("out");
    WriteClaim(Holder(self.Host, EndedPid(), Now()));
    ino_t freshInode = 0;
    int acted = 0;
    const TStepHook hook([&](TClaimStep AStep) {
      if (AStep == item.When && acted++ == 0)
        freshInode = item.Other();
      return 0;
    });
    try {
      const TImageClaimFile claim(Image().string(), TClaimSettings{}, movie);
      ADD_FAILURE() << item.What << ": this taker holds the image a live worker claimed";
    } catch (const EIsoBuilderSkipped &AError) {
      EXPECT_EQ(AError.what(), "being built by " + ClaimHolderText(self)) << item.What;
    }
    EXPECT_EQ(acted, 1) << item.What << ": the step was never reached";
    struct stat info {};
    if (stat(Claim().c_str(), &info) != 0) {
      ADD_FAILURE() << item.What << ": the fresh claim is gone";
      continue;
    }
    EXPECT_EQ(info.st_ino, freshInode) << item.What << ": the fresh claim is not the same file";
    EXPECT_EQ(ReadText(Claim()), fresh) << item.What;
    EXPECT_EQ(Names(FDir / "out"), std::vector<std::string>{".movie.iso.ostrail-claim"}) << item.What;
  }

  // The stale claim went before the move (its holder's taker finished):
  // this taker claims the image.
  fs::remove_all(FDir / "out");
  FDir.MakeDir("out");
  WriteClaim(Holder(self.Host, EndedPid(), Now()));
  const TStepHook hook([this](TClaimStep AStep) {
    if (AStep == TClaimStep::Judged)
      fs::remove(Claim());
    return 0;
  });
  const TImageClaimFile claim(Image().string(), TClaimSettings{}, movie);
  EXPECT_TRUE(claim.Held());
  EXPECT_EQ(ParseClaimFile(ReadText(Claim()))->Started, self.Started);
}

// A claim that cannot be made is never passed over: what may pass is tried
// again, anything else fails the build, naming the claim and the error.
// Only where no file can be made at all (no right to write the folder, a
// read-only file system) is there no claim, and the image's own file says
// why.
TEST_F(ImageClaimTest, AClaimThatCannotBeMadeIsTriedAgainOrFailsTheBuild)
{
  FDir.MakeDir("out");
  const TClaimMovie movie = ClaimMovieOf((FDir / "movie").string());
  const std::string claimPath = (FDir / "out").string() + "/.movie.iso.ostrail-claim";
  struct TCase {
    const char *What;
    std::vector<int> Errors; // the creates' errors, in turn; then the create does what it does
    const char *Says;        // the failure says this; none: claimed, or no claim
    bool Held;
  };
  const TCase cases[] = {
      {"a signal during the create", {EINTR}, nullptr, true},
      {"a stale NFS handle, twice", {ESTALE, ESTALE}, nullptr, true},
      {"a stale NFS handle, again and again", std::vector<int>(20, ESTALE), "Stale file handle", false},
      {"an I/O error", {EIO}, "Input/output error", false},
      {"a soft NFS mount's timeout", {ETIMEDOUT}, "Connection timed out", false},
      {"a full disk", {ENOSPC}, "No space left on device", false},
      {"no right to write the folder", {EACCES}, nullptr, false},
      {"a read-only file system", {EROFS}, nullptr, false},
  };
  for (const TCase &item : cases) {
    std::size_t creates = 0;
    const TStepHook hook([&](TClaimStep AStep) {
      if (AStep != TClaimStep::Creating || creates >= item.Errors.size())
        return 0;
      return item.Errors[creates++];
    });
    try {
      const TImageClaimFile claim(Image().string(), TClaimSettings{}, movie);
      EXPECT_EQ(item.Says, nullptr) << item.What << ": claimed";
      EXPECT_EQ(claim.Held(), item.Held) << item.What;
      EXPECT_EQ(fs::exists(Claim()), item.Held) << item.What;
    } catch (const EIsoFileError &AError) {
      ASSERT_NE(item.Says, nullptr) << item.What << ": " << AError.what();
      EXPECT_EQ(std::string(AError.what()),
                "Cannot claim image file '" + Image().string() + "': cannot create its claim '" + claimPath +
                    "': " + item.Says);
    }
    EXPECT_FALSE(fs::exists(Claim())) << item.What << ": the claim outlived its holder";
  }

  // Through a build: nothing is built unclaimed.
  const TStepHook hook([](TClaimStep AStep) { return AStep == TClaimStep::Creating ? EIO : 0; });
  TClaimingBuilder builder;
  try {
    Build(builder);
    ADD_FAILURE() << "an image was built unclaimed";
  } catch (const EIsoBuilderSkipped &AError) {
    ADD_FAILURE() << "a claim that could not be made skipped the movie: " << AError.what();
  } catch (const std::exception &AError) {
    EXPECT_NE(std::string(AError.what()).find(claimPath), std::string::npos) << AError.what();
  }
  EXPECT_FALSE(fs::exists(Image()));
}

// Root moves any file, so these run as the user nobody, as a worker of
// another user would.
TEST_F(ImageClaimTest, AStaleClaimThatCannotBeMovedAsideFailsTheBuildSayingWhatToDo)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can leave a claim that another user may not move";
  fs::permissions(FDir.Path(), fs::perms(0755));
  fs::permissions(FDir / "movie", fs::perms(0755), fs::perm_options::replace);
  FDir.MakeDir("out");
  fs::permissions(FDir / "out", fs::perms(01777));
  // A dead worker of root's left it in the shared, sticky folder.
  WriteClaim(Holder(OwnClaimHolder().Host, EndedPid(), Now()));
  fs::permissions(Claim(), fs::perms(0644));
  const std::string outcome = RunUnprivileged([this]() -> std::string {
    try {
      TClaimingBuilder builder;
      Build(builder);
      return "built";
    } catch (const EIsoBuilderSkipped &AError) {
      return std::string("skipped: ") + AError.what();
    } catch (const std::exception &AError) {
      return AError.what();
    }
  });
  if (outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome.rfind("Cannot take over the stale claim '" + Claim().string() + "' on image file '" +
                              Image().string() + "' of ",
                          0),
            0u)
      << outcome;
  EXPECT_NE(outcome.find(", which is gone: Operation not permitted (its folder is sticky: only a file's owner may "
                         "move it); remove the claim as its owner (user root) or as root, then run again"),
            std::string::npos)
      << outcome;
  EXPECT_TRUE(fs::exists(Claim()));
  EXPECT_FALSE(fs::exists(Image()));
}

// The open descriptors of this process, counted by probing, which works
// where /proc/self/fd may not be read (a process that changed its user).
int OpenDescriptors()
{
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd)
    count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
  return count;
}

// A folder a worker may write but not list (a drop box): a takeover there
// leaks no descriptor, and still removes the unfinished image the gone
// holder named in its claim.
TEST_F(ImageClaimTest, ATakeoverInAFolderThatCannotBeListedLeaksNothingAndRemovesTheUnfinishedImage)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can make a folder its worker may not list and still look into it";
  fs::permissions(FDir.Path(), fs::perms(0755));
  FDir.MakeDir("out");
  TClaimHolder gone = Holder(OwnClaimHolder().Host, EndedPid(), Now());
  gone.TemporaryImage = ".movie.iso.ostrail-Ab12Cd";
  WriteClaim(gone);
  FDir.WriteFile("out/.movie.iso.ostrail-Ab12Cd", "the unfinished image of the ended process");
  for (const fs::path &path : {FDir / "out", Claim(), FDir / "out/.movie.iso.ostrail-Ab12Cd"})
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  fs::permissions(FDir / "out", fs::perms(0300));
  const TClaimMovie movie = ClaimMovieOf((FDir / "movie").string());
  const std::string outcome = RunUnprivileged([&]() -> std::string {
    const int before = OpenDescriptors();
    std::string took;
    try {
      const TImageClaimFile claim(Image().string(), TClaimSettings{}, movie);
      took = claim.TakenOver() ? "took over" : "did not take over";
    } catch (const std::exception &AError) {
      return AError.what();
    }
    return took + ", descriptors left open: " + std::to_string(OpenDescriptors() - before);
  });
  if (outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "took over, descriptors left open: 0");
  fs::permissions(FDir / "out", fs::perms(0700));
  EXPECT_EQ(Names(FDir / "out"), std::vector<std::string>{}) << "the claim or the unfinished image stayed";
}

TEST_F(ImageClaimTest, ALiveHoldersClaimIsHonouredAndAGoneOnesIsTakenOver)
{
  FDir.MakeDir("out");
  WriteClaim(Holder("elsewhere.example", 4242, Now()));
  TClaimingBuilder builder;
  try {
    Build(builder);
    FAIL() << "a live worker's image was built";
  } catch (const EIsoBuilderSkipped &AError) {
    EXPECT_STREQ(AError.what(), "being built by elsewhere.example pid 4242");
  }
  EXPECT_FALSE(fs::exists(Image()));
  EXPECT_TRUE(fs::exists(Claim())) << "the live worker's claim stays";

  const long ended = EndedPid();
  WriteClaim(Holder(OwnClaimHolder().Host, ended, Now()));
  FDir.WriteFile("out/.movie.iso.ostrail-Ab12Cd", "the unfinished image of the ended process");
  std::vector<std::string> notes;
  builder.SetOnNote([&notes](const std::string &ANote) { notes.push_back(ANote); });
  Build(builder);
  EXPECT_TRUE(SevenZipList(Image()).Tree.contains("BDMV/STREAM/00000.m2ts"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("pid " + std::to_string(ended) + ", which is gone"), std::string::npos) << notes[0];

  WriteClaim(Holder("elsewhere.example", 4242, Now() - 120));
  builder.SetClaimTimeout(60);
  EXPECT_NO_THROW(Build(builder)) << "a claim silent past the timeout is taken over";
  // Neither the claims moved aside nor the ended process's unfinished image.
  for (const auto &entry : fs::directory_iterator(FDir / "out"))
    EXPECT_EQ(entry.path().filename(), "movie.iso") << "left behind: " << entry.path();
}

TEST_F(ImageClaimTest, TheClaimStandsWhileTheImageIsBuiltAndGoesOnEveryEnding)
{
  FDir.MakeDir("out");
  TClaimingBuilder builder;
  std::optional<TClaimHolder> seen;
  bool temporaryStands = false;
  builder.SetOnProgress([&](IIsoBuilder *, std::int64_t, std::int64_t, bool &) {
    seen = ParseClaimFile(ReadText(Claim()));
    temporaryStands = seen && !seen->TemporaryImage.empty() && fs::exists(FDir / "out" / seen->TemporaryImage);
  });
  Build(builder);
  ASSERT_TRUE(seen) << "no claim during the build";
  EXPECT_EQ(seen->Pid, static_cast<long>(getpid()));
  // For a taker that cannot list the folder.
  EXPECT_TRUE(IsTemporaryImageNameOf(seen->TemporaryImage, "movie.iso")) << seen->TemporaryImage;
  EXPECT_TRUE(temporaryStands) << "the claim names no unfinished image of this build";
  EXPECT_FALSE(fs::exists(Claim()));

  struct TEnding {
    const char *What;
    std::function<void(bool &)> During;
  };
  const TEnding endings[] = {
      {"stopped", [](bool &AStop) { AStop = true; }},
      {"failed", [](bool &) { throw std::runtime_error("the disk went away"); }},
  };
  for (const TEnding &ending : endings) {
    builder.SetOnProgress([&](IIsoBuilder *, std::int64_t, std::int64_t, bool &AStop) { ending.During(AStop); });
    EXPECT_THROW(Build(builder), std::exception) << ending.What;
    EXPECT_FALSE(fs::exists(Claim())) << ending.What;
  }
}

TEST_F(ImageClaimTest, TheHeartbeatRefreshesTheClaimAndALostClaimKeepsTheImageFromItsName)
{
  FDir.MakeDir("out");
  TClaimSettings settings;
  settings.TimeoutSeconds = 3; // a heartbeat every second
  {
    const TImageClaimFile claim(Image().string(), settings, ClaimMovieOf((FDir / "movie").string()));
    ASSERT_TRUE(claim.Held());
    const auto first = ParseClaimFile(ReadText(Claim()));
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const auto later = ParseClaimFile(ReadText(Claim()));
    ASSERT_TRUE(later);
    EXPECT_GT(later->Heartbeat, first->Heartbeat);
    EXPECT_EQ(later->Started, first->Started);

    // Another worker took it over while this one stalled.
    fs::remove(Claim());
    WriteClaim(Holder("elsewhere.example", 7, Now()));
    try {
      claim.EnsureStillHeld();
      ADD_FAILURE() << "a claim taken over is still held";
    } catch (const EIsoBuilderSkipped &AError) {
      EXPECT_STREQ(AError.what(), "taken over by elsewhere.example pid 7");
    }
    // The heartbeat notices it too, and no longer writes the taker's claim.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(claim.LossNoticed());
    EXPECT_EQ(ParseClaimFile(ReadText(Claim()))->Pid, 7);
  }
  EXPECT_TRUE(fs::exists(Claim())) << "the claim of the worker that took over stays";
}

// What a worker on another host does when it judges this build's claim
// stale: moves the claim aside, writes its name into it, removes the
// unfinished image, and claims the image itself.
void TakeOver(const fs::path &AOut, const std::string &AClaimText)
{
  const fs::path claim = AOut / ".movie.iso.ostrail-claim";
  const fs::path aside = AOut / ".movie.iso.ostrail-claim-Tk4Ovr";
  fs::rename(claim, aside);
  std::ofstream(aside, std::ios::app) << "taken-over-by=elsewhere.example pid 7\n";
  fs::remove(aside);
  for (const auto &entry : fs::directory_iterator(AOut))
    if (entry.path().filename().string().starts_with(".movie.iso.ostrail-"))
      fs::remove(entry.path());
  std::ofstream(claim) << AClaimText;
}

TEST_F(ImageClaimTest, ABuildWhoseClaimWasTakenOverEndsSayingBy)
{
  FDir.WriteFile("other/BDMV/STREAM/00000.m2ts", PatternBytes(100 * 1024, 8));
  TClaimingBuilder finished;
  finished.Build((FDir / "movie").string(), (FDir / "finished.iso").string(), "BDAREA");
  finished.Build((FDir / "other").string(), (FDir / "other.iso").string(), "BDAREA");
  const std::string takersClaim = ClaimFileText(Holder("elsewhere.example", 7, Now()));
  struct TCase {
    const char *What;
    const char *TakersImage; // the image the taker finished, its claim gone; none: it still builds
    bool Check;              // this build checks its image, which the taker removed
    const char *Ending;      // skipped with this text; none: failed
  };
  const TCase cases[] = {
      {"taken over", nullptr, false, "taken over by elsewhere.example pid 7"},
      {"taken over, the check reads a removed image", nullptr, true, "taken over by elsewhere.example pid 7"},
      {"finished by the taker", "finished.iso", false, "finished by elsewhere.example pid 7"},
      {"finished by the taker, the check reads a removed image", "finished.iso", true,
       "finished by elsewhere.example pid 7"},
      // The taker had been given this name for another movie.
      {"another movie finished by the taker", "other.iso", false, nullptr},
  };
  for (const TCase &item : cases) {
    fs::remove_all(FDir / "out");
    FDir.MakeDir("out");
    TClaimingBuilder builder;
    builder.SetImageMatch(ImageTreeDifference);
    builder.SetOnProgress([&](IIsoBuilder *, std::int64_t, std::int64_t, bool &) {
      TakeOver(FDir / "out", takersClaim);
      if (item.TakersImage != nullptr) {
        fs::copy_file(FDir / item.TakersImage, Image());
        fs::remove(Claim());
      }
    });
    if (item.Check)
      builder.SetImageCheck([](const TImageCheckRequest &ARequest, const TImageCheckProgress &) {
        if (!fs::exists(ARequest.Image))
          throw std::runtime_error("Cannot open image '" + ARequest.Image + "'");
      });
    try {
      Build(builder);
      ADD_FAILURE() << item.What << ": the build went on as if it held the image";
    } catch (const EIsoBuilderSkipped &AError) {
      if (item.Ending != nullptr) {
        EXPECT_STREQ(AError.what(), item.Ending) << item.What;
      } else {
        ADD_FAILURE() << item.What << ": a movie in no image ended skipped: " << AError.what();
      }
    } catch (const std::exception &AError) {
      if (item.Ending != nullptr) {
        ADD_FAILURE() << item.What << ": " << AError.what();
      } else {
        EXPECT_NE(std::string(AError.what()).find("was finished by elsewhere.example pid 7, which took this worker's "
                                                  "claim over, and does not hold"),
                  std::string::npos)
            << AError.what();
      }
    }
    const bool finishedByTaker = item.TakersImage != nullptr;
    EXPECT_EQ(fs::exists(Claim()), !finishedByTaker) << item.What << ": the taker's claim is not this build's to remove";
    EXPECT_EQ(fs::exists(Image()), finishedByTaker) << item.What;
    if (finishedByTaker) {
      EXPECT_EQ(ReadWholeFile(Image()), ReadWholeFile(FDir / item.TakersImage)) << item.What << ": replaced";
    }
  }
}

// A live worker holds this image's name for another movie: the build waits
// for it, and what it left decides: its image, when it holds another movie,
// is never replaced and this movie ends failed; this movie's image ends it
// skipped; no image lets this movie be built under its name.
TEST_F(ImageClaimTest, ABuildWaitsForALiveClaimOfAnotherMovieAndThenLooksAtWhatItLeft)
{
  FDir.WriteFile("other/BDMV/STREAM/00000.m2ts", PatternBytes(100 * 1024, 8));
  TClaimingBuilder images;
  images.Build((FDir / "movie").string(), (FDir / "this.iso").string(), "BDAREA");
  images.Build((FDir / "other").string(), (FDir / "other.iso").string(), "BDAREA");
  TClaimHolder otherMovie = Holder("elsewhere.example", 4242, Now());
  otherMovie.Movie = ClaimMovieOf((FDir / "other").string());
  TClaimHolder unnamedMovie = Holder("elsewhere.example", 4242, Now());
  unnamedMovie.Movie.reset(); // an earlier version's claim
  struct TCase {
    const char *What;
    std::optional<TClaimHolder> Claim; // none: a claim its creator has not written yet
    const char *LeftImage;             // what the holder put under the name; none: nothing
    const char *Ending;                // "done", "skipped" or "failed"
  };
  const TCase cases[] = {
      {"another movie's image", otherMovie, "other.iso", "failed"},
      {"an earlier version's image of another movie", unnamedMovie, "other.iso", "failed"},
      {"this movie's image, from an earlier version", unnamedMovie, "this.iso", "skipped"},
      {"no image: the holder failed", otherMovie, nullptr, "done"},
      {"a claim not written yet, then another movie's image", std::nullopt, "other.iso", "failed"},
  };
  for (const TCase &item : cases) {
    fs::remove_all(FDir / "out");
    FDir.MakeDir("out");
    if (item.Claim)
      WriteClaim(*item.Claim);
    else
      FDir.WriteFile("out/.movie.iso.ostrail-claim", "");
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      if (item.LeftImage != nullptr)
        fs::copy_file(FDir / item.LeftImage, Image());
      fs::remove(Claim());
    });
    TClaimingBuilder builder;
    builder.SetImageMatch(ImageTreeDifference);
    std::vector<std::string> notes;
    builder.SetOnNote([&notes](const std::string &ANote) { notes.push_back(ANote); });
    std::string ending = "done";
    std::string message;
    try {
      Build(builder);
    } catch (const EIsoBuilderSkipped &AError) {
      ending = "skipped";
      message = AError.what();
    } catch (const std::exception &AError) {
      ending = "failed";
      message = AError.what();
    }
    holder.join();
    EXPECT_EQ(ending, item.Ending) << item.What << ": " << message;
    ASSERT_EQ(notes.size(), item.Claim ? 1u : 0u) << item.What;
    if (item.Claim) {
      EXPECT_NE(notes[0].find("is claimed by elsewhere.example pid 4242 for "), std::string::npos) << notes[0];
      EXPECT_NE(notes[0].find("waiting for it to end"), std::string::npos) << notes[0];
    }
    if (ending == "failed") {
      EXPECT_NE(message.find("run again: the next run gives this movie a free name"), std::string::npos) << message;
      EXPECT_EQ(ReadWholeFile(Image()), ReadWholeFile(FDir / "other.iso")) << item.What << ": replaced";
    }
    if (ending == "skipped") {
      EXPECT_EQ(message, "finished by elsewhere.example pid 4242");
    }
    if (ending == "done") {
      EXPECT_TRUE(SevenZipList(Image()).Tree.contains("BDMV/STREAM/00000.m2ts"));
    }
  }
  // The holder's movie named, when its claim names it; an image stood
  // there before, which the holder replaced as every image is replaced.
  WriteClaim(otherMovie);
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::copy_file(FDir / "other.iso", FDir / "out/.movie.iso.ostrail-Ab12Cd");
    fs::rename(FDir / "out/.movie.iso.ostrail-Ab12Cd", Image());
    fs::remove(Claim());
  });
  try {
    TClaimingBuilder builder;
    builder.SetImageMatch(ImageTreeDifference);
    Build(builder);
    ADD_FAILURE() << "another movie's image was replaced";
  } catch (const std::exception &AError) {
    EXPECT_EQ(std::string(AError.what()).rfind("'" + Image().string() + "' holds '" + (FDir / "other").string() +
                                                   "', which elsewhere.example pid 4242 built under this name",
                                               0),
              0u)
        << AError.what();
  }
  holder.join();
}

TEST_F(ImageClaimTest, WorkFilesAreNeverImageContent)
{
  struct TCase {
    const char *Name;
    bool Work;
  };
  const TCase cases[] = {
      {".movie.iso.ostrail-claim", true},  {".movie.iso.ostrail-claim-Ab12Cd", true},
      {".movie.iso.ostrail-Ab12Cd", true}, {"movie.iso.ostrail-claim", false},
      {".ostrail-claim", false},           {".movie.iso.ostrail-claim-Ab1", false},
      {"movie.iso", false},
  };
  for (const TCase &item : cases)
    EXPECT_EQ(IsImageWorkFileName(item.Name), item.Work) << item.Name;
  // Names too long for a claim keep apart.
  const std::string longName(250, 'x');
  EXPECT_LE(ClaimFileName(longName + "1.iso").size(), 255u);
  EXPECT_NE(ClaimFileName(longName + "1.iso"), ClaimFileName(longName + "2.iso"));

  // An image written into its own movie folder: the claim stood there
  // during the scan, and the readers see none of it.
  TClaimingBuilder builder;
  builder.Build((FDir / "movie").string(), (FDir / "movie/movie.iso").string(), "BDAREA");
  const TSevenZipListing listing = SevenZipList(FDir / "movie/movie.iso");
  ASSERT_EQ(listing.Process.ExitCode, 0) << listing.Process.Err;
  for (const auto &[path, entry] : listing.Tree)
    EXPECT_EQ(path.find("ostrail"), std::string::npos) << path;
  EXPECT_TRUE(listing.Tree.contains("BDMV/STREAM/00000.m2ts"));
}

TEST_F(ImageClaimTest, AnImageThatStandsCompleteIsKeptUnlessItsTreeDiffersOrItFailsItsCheck)
{
  TClaimingBuilder builder;
  builder.SetImageMatch(ImageTreeDifference);
  Build(builder);
  struct stat first;
  ASSERT_EQ(stat(Image().c_str(), &first), 0);
  builder.SetSkipExisting(true);
  std::vector<std::string> notes;
  builder.SetOnNote([&notes](const std::string &ANote) { notes.push_back(ANote); });
  EXPECT_THROW(Build(builder), EIsoBuilderSkipped);

  // A file added since the image shows in the tree, whatever its time.
  FDir.WriteFile("movie/BDMV/STREAM/00001.m2ts", "new");
  FDir.SetMTime("movie/BDMV/STREAM/00001.m2ts", 1000000000);
  Build(builder);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("does not hold '" + (FDir / "movie").string() + "' as it is now ('BDMV/STREAM"),
            std::string::npos)
      << notes[0];
  EXPECT_NE(notes[0].find("building it again"), std::string::npos) << notes[0];
  EXPECT_TRUE(SevenZipList(Image()).Tree.contains("BDMV/STREAM/00001.m2ts"));

  // Without a way to read the image, no image is proven current.
  notes.clear();
  builder.SetImageMatch({});
  Build(builder);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("no way to read which folder it holds"), std::string::npos) << notes[0];
  builder.SetImageMatch(ImageTreeDifference);

  // With a check, a kept image is checked, and built again when it fails.
  int checks = 0;
  builder.SetImageCheck([&checks](const TImageCheckRequest &, const TImageCheckProgress &) {
    if (++checks == 1)
      throw std::runtime_error("bytes differ");
  });
  notes.clear();
  Build(builder);
  EXPECT_EQ(checks, 2) << "the failed check of the kept image, then the new image's";
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("failed its check (bytes differ)"), std::string::npos) << notes[0];
  try {
    Build(builder);
    FAIL() << "an image that passed its check was built again";
  } catch (const EIsoBuilderSkipped &AError) {
    EXPECT_STREQ(AError.what(), "the image exists and passed its check");
  }
}

TEST_F(ImageClaimTest, AnImageFinishedByAnotherWorkerDuringTheRunIsKeptWhenItHoldsTheFolderAndNeverReplaced)
{
  TClaimingBuilder builder;
  builder.SetImageMatch(ImageTreeDifference);
  TRunStartImage none;
  none.Tracked = true; // nothing stood there when the run began
  Build(builder);      // another worker's image, finished since
  builder.SetRunStartImage(none);
  EXPECT_THROW(Build(builder), EIsoBuilderSkipped);

  // Another worker put another movie's image under this name: it stays.
  const std::string before = ReadWholeFile(Image());
  FDir.WriteFile("movie/BDMV/STREAM/00009.m2ts", "not in that image");
  try {
    Build(builder);
    FAIL() << "another movie's image was replaced";
  } catch (const EIsoBuilderSkipped &) {
    FAIL() << "a movie whose image was never made was said to be finished";
  } catch (const EIsoBuilder &AError) {
    EXPECT_NE(std::string(AError.what()).find("was written by another worker during this run and does not hold"),
              std::string::npos)
        << AError.what();
  }
  EXPECT_EQ(ReadWholeFile(Image()), before);

  struct stat info;
  ASSERT_EQ(stat(Image().c_str(), &info), 0);
  TRunStartImage same{true, true, info.st_dev, info.st_ino};
  builder.SetRunStartImage(same);
  EXPECT_NO_THROW(Build(builder)) << "the image that stood there at the start is replaced";
}

} // namespace
