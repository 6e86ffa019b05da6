// SPDX-License-Identifier: GPL-3.0-or-later
// What the builder does with the image path before it writes: a path that
// leads to a file of the movie, a hard link to one, what an interrupted run
// left in the movie, paths that name no file, and output folders where the
// finished image could not be put. Images are read back with libudfread and
// 7-Zip.

#include "ScriptedImage.h"

#include "image/IsoBuilder.h"
#include "image/TemporaryImageFile.h"
#include "support/ErrorMessage.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &AText, const std::string &APart)
{
  return AText.find(APart) != std::string::npos;
}

// A small movie with an empty file, as many discs have (sound.bdmv).
class ImageTargetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    FDir.WriteFile("F/BDMV/index.bdmv", PatternBytes(300, 1));
    FDir.WriteFile("F/BDMV/STREAM/00000.m2ts", PatternBytes(200000, 2));
    FEmpty = FDir.WriteFile("F/BDMV/AUXDATA/sound.bdmv", "");
    FDir.MakeDir("out");
  }

  std::string Movie() const { return (FDir / "F").string(); }
  fs::path Image() const { return FDir / "out/F.iso"; }

  TTempDir FDir{"ostrail-target"};
  fs::path FEmpty;
};

TEST_F(ImageTargetTest, AnImagePathLeadingToAFileOfTheMovieIsRefusedAndTheFileStays)
{
  struct TCase {
    const char *Name;
    std::function<std::string()> Make; // returns the IMAGE argument
  };
  const TCase cases[] = {
      {"a link to the empty file",
       [this] { return FDir.MakeSymlink("out/F.iso", "../F/BDMV/AUXDATA/sound.bdmv").string(); }},
      {"a link to the folder holding it",
       [this] { return (FDir.MakeSymlink("out/aux", "../F/BDMV/AUXDATA") / "sound.bdmv").string(); }},
      {"the empty file itself", [this] { return FEmpty.string(); }},
  };
  for (const TCase &c : cases) {
    fs::remove_all(FDir / "out");
    FDir.MakeDir("out");
    const std::string image = c.Make();
    TIsoBuilder builder;
    const std::string message = Message([&] { builder.Build(Movie(), image, "BDAREA"); });
    EXPECT_TRUE(Contains(message, "'" + image + "'")) << c.Name << ": " << message;
    EXPECT_TRUE(Contains(message, "a file of the folder being imaged")) << c.Name << ": " << message;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(FEmpty))) << c.Name;
    EXPECT_EQ(fs::file_size(FEmpty), 0u) << c.Name;
    EXPECT_TRUE(HiddenNames(FDir / "F/BDMV/AUXDATA").empty()) << c.Name;
  }
}

TEST_F(ImageTargetTest, AnEarlierImageInsideTheMovieIsStillReplacedAndLeftOut)
{
  const std::string image = (FDir / "F/F.iso").string();
  TIsoBuilder builder;
  builder.Build(Movie(), image, "BDAREA");
  // Through a link from outside, too: the earlier image is what it leads to.
  FDir.MakeSymlink("out/F.iso", "../F/F.iso");
  ASSERT_NO_THROW(builder.Build(Movie(), Image().string(), "BDAREA"));
  fs::rename(image, FDir / "F.iso");
  EXPECT_TRUE(UdfReadMatchesSource(FDir / "F.iso", FDir / "F"));
}

// The image path is a second name of the movie's empty file: the image takes
// that name, and the movie's file keeps its own, in the image too.
TEST_F(ImageTargetTest, AHardLinkToAnEmptyFileOfTheMovieKeepsThatFileInTheImage)
{
  ASSERT_EQ(link(FEmpty.c_str(), Image().c_str()), 0) << std::strerror(errno);
  TIsoBuilder builder;
  builder.Build(Movie(), Image().string(), "BDAREA");

  struct stat info;
  ASSERT_EQ(stat(FEmpty.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_nlink, 1u) << "the image took only the link's name";
  EXPECT_TRUE(UdfReadMatchesSource(Image(), FDir / "F"));
  EXPECT_TRUE(SevenZipListMatchesSource(Image(), FDir / "F"));
}

TEST_F(ImageTargetTest, TemporaryFilesOfAnInterruptedRunInsideTheMovieAreNoContent)
{
  // What an interrupted run with an output folder inside the movie leaves,
  // beside a file of the movie whose name only looks alike.
  FDir.WriteFile("F/out/.F.iso.ostrail-Ab3dE9", PatternBytes(50000, 3));
  FDir.WriteFile("F/BDMV/.F.iso.ostrail-x1y2z3", PatternBytes(1000, 4));
  FDir.WriteFile("F/BDMV/.F.iso.ostrail-notours", "kept");
  TIsoBuilder builder;
  builder.Build(Movie(), Image().string(), "BDAREA");

  // The source as the image must show it: without those files, and with the
  // folders' times as they were when imaged.
  struct stat root, bdmv;
  ASSERT_EQ(stat((FDir / "F").c_str(), &root), 0);
  ASSERT_EQ(stat((FDir / "F/BDMV").c_str(), &bdmv), 0);
  fs::remove_all(FDir / "F/out");
  fs::remove(FDir / "F/BDMV/.F.iso.ostrail-x1y2z3");
  FDir.SetMTime("F", root.st_mtim.tv_sec, root.st_mtim.tv_nsec);
  FDir.SetMTime("F/BDMV", bdmv.st_mtim.tv_sec, bdmv.st_mtim.tv_nsec);
  EXPECT_TRUE(UdfReadMatchesSource(Image(), FDir / "F"));
  EXPECT_TRUE(SevenZipListMatchesSource(Image(), FDir / "F"));
}

TEST(TemporaryImageNameTest, OnlyNamesThisProgramGivesItsTemporaryFiles)
{
  struct TCase {
    const char *Name;
    bool Temporary;
  };
  const TCase cases[] = {
      {".F.iso.ostrail-Ab3dE9", true},  {".a.ostrail-000000", true},   {".电影.iso.ostrail-zzzzzz", true},
      {"F.iso.ostrail-Ab3dE9", false},  {"..ostrail-Ab3dE9", false},   {".F.iso.ostrail-Ab3dE", false},
      {".F.iso.ostrail-Ab3dE9x", false}, {".F.iso.ostrail-Ab-dE9", false}, {".F.iso", false},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(IsTemporaryImageName(c.Name), c.Temporary) << c.Name;

  // And every name the program gives is one.
  TTempDir dir("ostrail-tempname");
  TTemporaryImageFile file((dir / "a very long film name.iso").string());
  EXPECT_TRUE(IsTemporaryImageName(fs::path(file.Path()).filename().string())) << file.Path();
}

TEST(ImagePathTest, AnEmptyPathOrOneNamingAFolderIsRefusedBeforeAnyWork)
{
  TTempDir dir("ostrail-badpath");
  dir.MakeDir("movie/BDMV");
  auto script = std::make_shared<TImageScript>();
  script->StreamSize = 5000;
  int imagesMade = 0;
  TIsoBuilder builder([&] {
    ++imagesMade;
    return MakeScriptedImage(script);
  });
  struct TCase {
    std::string Image;
    std::string Says;
  };
  const TCase cases[] = {
      {"", "the image path is empty"},
      {(dir / "out/").string(), "names a folder"},
      {(dir / "out/sub//").string(), "names a folder"},
      {(dir / "out/.").string(), "names a folder"},
  };
  for (const TCase &c : cases) {
    const std::string message = Message([&] { builder.Build((dir / "movie").string(), c.Image, "BDAREA"); });
    EXPECT_TRUE(Contains(message, c.Says)) << "'" << c.Image << "': " << message;
    EXPECT_TRUE(Contains(message, "'" + c.Image + "'") || c.Image.empty()) << message;
  }
  EXPECT_EQ(imagesMade, 0);
  EXPECT_FALSE(fs::exists(dir / "out")) << "no folder is made for a path that names none";
}

// Root writes anywhere, so these run as the user nobody.
TEST(OutputFolderPermissionTest, AReadOnlyPlaceSaysWhyTheFolderCannotBeMade)
{
  TTempDir dir("ostrail-readonly");
  dir.MakeDir("movie/BDMV");
  dir.MakeDir("locked");
  fs::permissions(dir.Path(), fs::perms(0755));
  fs::permissions(dir / "locked", fs::perms(0555));
  fs::permissions(dir / "movie", fs::perms(0755));
  const std::string image = (dir / "locked/out/film.iso").string();
  const std::string outcome = RunUnprivileged([&]() -> std::string {
    auto script = std::make_shared<TImageScript>();
    TIsoBuilder builder([script] { return MakeScriptedImage(script); });
    return Message([&] { builder.Build((dir / "movie").string(), image, "BDAREA"); });
  });
  if (outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "Create ISO path " + image + " error: " + std::strerror(EACCES));

  // The folder is there but read-only: the temporary file cannot be made.
  const std::string inLocked = (dir / "locked/film.iso").string();
  const std::string created = RunUnprivileged([&]() -> std::string {
    auto script = std::make_shared<TImageScript>();
    TIsoBuilder builder([script] { return MakeScriptedImage(script); });
    return Message([&] { builder.Build((dir / "movie").string(), inLocked, "BDAREA"); });
  });
  EXPECT_TRUE(Contains(created, "'" + inLocked + "'")) << created;
  EXPECT_TRUE(Contains(created, std::strerror(EACCES))) << created;
}

TEST(OutputFolderPermissionTest, AStickyFolderWhereTheEarlierImageIsSomeoneElsesIsRefusedBeforeCopying)
{
  TTempDir dir("ostrail-sticky");
  dir.MakeDir("movie/BDMV");
  const fs::path shared = dir.MakeDir("shared");
  fs::permissions(dir.Path(), fs::perms(0755));
  fs::permissions(dir / "movie", fs::perms(0755));
  fs::permissions(shared, fs::perms(01777));
  std::string earlier(40000, 'e');
  earlier.replace(16 * 2048, 6, std::string("\x01" "CD001", 6));
  const fs::path image = dir.WriteFile("shared/film.iso", earlier); // root's
  fs::permissions(image, fs::perms(0644));
  const std::string outcome = RunUnprivileged([&]() -> std::string {
    auto script = std::make_shared<TImageScript>();
    script->StreamSize = 5000;
    bool read = false;
    script->OnRead = [&read](std::int64_t) { read = true; };
    TIsoBuilder builder([script] { return MakeScriptedImage(script); });
    const std::string message = Message([&] { builder.Build((dir / "movie").string(), image.string(), "BDAREA"); });
    return (read ? "copied: " : "") + message;
  });
  if (outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << outcome;
  EXPECT_TRUE(Contains(outcome, "'" + image.string() + "'")) << outcome;
  EXPECT_TRUE(Contains(outcome, "sticky")) << outcome;
  EXPECT_EQ(outcome.rfind("copied", 0), std::string::npos) << "refused only after the copy: " << outcome;
  EXPECT_EQ(ReadWholeFile(image), earlier);
  EXPECT_TRUE(HiddenNames(shared).empty());

  // The owner of the earlier image may replace it there.
  ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
  const std::string owner = RunUnprivileged([&]() -> std::string {
    auto script = std::make_shared<TImageScript>();
    script->StreamSize = 5000;
    TIsoBuilder builder([script] { return MakeScriptedImage(script); });
    return Message([&] { builder.Build((dir / "movie").string(), image.string(), "BDAREA"); });
  });
  EXPECT_EQ(owner, "no error");
}

} // namespace
