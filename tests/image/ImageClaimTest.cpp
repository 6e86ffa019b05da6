// SPDX-License-Identifier: GPL-3.0-or-later
// Claims on images, and images kept because they stand complete: what lets
// many workers share one output folder and a rerun skip finished work.

#include "image/ImageClaimFile.h"
#include "image/IsoBuilder.h"
#include "image/IsoBuilderError.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "verify/ImageTree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
  static TClaimHolder Holder(const std::string &AHost, long APid, std::int64_t AHeartbeat)
  {
    TClaimHolder holder = OwnClaimHolder();
    holder.Host = AHost;
    holder.Pid = APid;
    holder.Heartbeat = AHeartbeat;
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
  TClaimSettings settings;
  settings.TimeoutSeconds = 60;
  const std::int64_t now = Now();
  struct TCase {
    const char *What;
    std::optional<TClaimHolder> Holder;
    std::int64_t Modified;
    bool Abandoned;
  };
  TClaimHolder rebooted = Holder(self.Host, self.Pid, now);
  rebooted.BootId = "another-boot";
  const TCase cases[] = {
      {"this process, beating", Holder(self.Host, self.Pid, now), now, false},
      {"an ended process on this host", Holder(self.Host, EndedPid(), now), now, true},
      {"this host before a reboot", rebooted, now, true},
      {"another host, beating", Holder("elsewhere.example", 1, now - 59), now, false},
      {"another host, silent past the timeout", Holder("elsewhere.example", 1, now - 61), now, true},
      {"this process, silent past the timeout", Holder(self.Host, self.Pid, now - 61), now, true},
      {"not written yet, new", std::nullopt, now, false},
      {"never written, old", std::nullopt, now - 61, true},
  };
  for (const TCase &item : cases)
    EXPECT_EQ(IsClaimAbandoned(item.Holder, item.Modified, now, settings), item.Abandoned) << item.What;

  const auto parsed = ParseClaimFile(ClaimFileText(self));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Host, self.Host);
  EXPECT_EQ(parsed->Pid, self.Pid);
  EXPECT_EQ(parsed->BootId, self.BootId);
  EXPECT_EQ(parsed->Heartbeat, self.Heartbeat);
  EXPECT_FALSE(ParseClaimFile(ClaimFileText(self).substr(0, 20))) << "a claim cut short says nothing";
}

TEST_F(ImageClaimTest, ALiveHoldersClaimIsHonouredAndAGoneOnesIsTakenOver)
{
  FDir.MakeDir("out");
  WriteClaim(Holder("elsewhere.example", 4242, Now()));
  TIsoBuilder builder;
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
  TIsoBuilder builder;
  std::optional<TClaimHolder> seen;
  builder.SetOnProgress([&](IIsoBuilder *, std::int64_t, std::int64_t, bool &) {
    seen = ParseClaimFile(ReadText(Claim()));
  });
  Build(builder);
  ASSERT_TRUE(seen) << "no claim during the build";
  EXPECT_EQ(seen->Pid, static_cast<long>(getpid()));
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
    const TImageClaimFile claim(Image().string(), settings);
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
    EXPECT_THROW(claim.EnsureStillHeld(), EIsoFileError);
  }
  EXPECT_TRUE(fs::exists(Claim())) << "the claim of the worker that took over stays";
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
  TIsoBuilder builder;
  builder.Build((FDir / "movie").string(), (FDir / "movie/movie.iso").string(), "BDAREA");
  const TSevenZipListing listing = SevenZipList(FDir / "movie/movie.iso");
  ASSERT_EQ(listing.Process.ExitCode, 0) << listing.Process.Err;
  for (const auto &[path, entry] : listing.Tree)
    EXPECT_EQ(path.find("ostrail"), std::string::npos) << path;
  EXPECT_TRUE(listing.Tree.contains("BDMV/STREAM/00000.m2ts"));
}

TEST_F(ImageClaimTest, AnImageThatStandsCompleteIsKeptUnlessItsTreeDiffersOrItFailsItsCheck)
{
  TIsoBuilder builder;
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
  TIsoBuilder builder;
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
