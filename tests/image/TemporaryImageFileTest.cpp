// SPDX-License-Identifier: GPL-3.0-or-later
// Where an unfinished image goes when a build ends, and when a finished one
// may be called done: after a crash the name must still hold the new image.

#include "ScriptedImage.h"

#include "image/IsoBuilder.h"
#include "image/IsoBuilderError.h"
#include "image/TemporaryImageFile.h"
#include "support/ErrorMessage.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/XfsLoopMount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// The file and the folder's entry for it on the disk, as an earlier run
// that ended well leaves them.
void WriteDurably(const fs::path &APath, const std::string &ABytes)
{
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ABytes.size()) || fsync(fd) != 0)
    ThrowSystemError("cannot write", APath);
  close(fd);
  const int folder = open(APath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0)
    ThrowSystemError("cannot flush", APath.parent_path());
  close(folder);
}

TEST(TemporaryImageFileTest, RemovalFindsTheFileInTheFolderItWasMadeInAfterThatFolderMoved)
{
  TTempDir dir("ostrail-temporary-moved");
  // By the owner, when the build fails.
  dir.MakeDir("out");
  {
    TTemporaryImageFile file((dir / "out/Film.iso").string());
    file.Write("partial", 7);
    fs::rename(dir / "out", dir / "moved-once");
  }
  EXPECT_TRUE(fs::is_empty(dir / "moved-once"));

  // By a signal handler, before it ends the process.
  dir.MakeDir("out");
  {
    TTemporaryImageFile file((dir / "out/Film.iso").string());
    file.Write("partial", 7);
    fs::rename(dir / "out", dir / "moved-twice");
    dir.MakeDir("out");
    RemoveTemporaryImageFileNow();
    EXPECT_TRUE(fs::is_empty(dir / "moved-twice"));
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The build fails (the image would not be where the person looks for it),
// and neither the moved folder nor the one now at its path keeps anything.
TEST(TemporaryImageFileTest, ABuildWhoseOutputFolderIsMovedOrReplacedFailsAndLeavesNoFile)
{
  for (const bool replaced : {false, true}) {
    TTempDir dir("ostrail-folder-moved");
    dir.MakeDir("movie");
    dir.MakeDir("out");
    auto script = std::make_shared<TImageScript>();
    script->StreamSize = 4 * MiB;
    script->OnRead = [&](std::int64_t APosition) {
      if (APosition != MiB)
        return;
      fs::rename(dir / "out", dir / "moved");
      if (replaced)
        dir.MakeDir("out");
    };
    TIsoBuilder builder([script] { return MakeScriptedImage(script); });
    const std::string image = (dir / "out/movie.iso").string();

    const std::string message = Message([&] { builder.Build((dir / "movie").string(), image, "BDAREA"); });

    EXPECT_NE(message.find("'" + image + "'"), std::string::npos) << message;
    EXPECT_NE(message.find("was moved or replaced during the build"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_empty(dir / "moved")) << "replaced: " << replaced;
    if (replaced) {
      EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
  }
}

class DurableCommitTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!FXfs.Mounted())
      GTEST_SKIP() << FXfs.Reason();
  }

  TTempDir FWork{"ostrail-durable"};
  TXfsLoopMount FXfs{FWork.Path(), 320 * MiB};
};

// An XFS shut down between the steps of the commit, as a crash would: the
// commit reports done only when the new image is what a remount shows.
TEST_F(DurableCommitTest, DoneOnlyWhenTheNewNameSurvivesAShutdown)
{
  const fs::path image = FXfs.Path() / "Film.iso";
  const struct {
    TCommitStep Step;
    const char *Name;
  } steps[] = {{TCommitStep::DataFlushed, "after the data flush"},
               {TCommitStep::Renamed, "after the rename"},
               {TCommitStep::FolderFlushed, "after the folder flush"}};
  for (const auto &step : steps) {
    WriteDurably(image, "earlier image");
    bool done = false;
    std::string shutDown = "not reached";
    std::string message;
    {
      TTemporaryImageFile file(image.string());
      file.Write("new image", 9);
      file.SetOnCommitStep([&](TCommitStep AStep) {
        if (AStep == step.Step)
          shutDown = FXfs.ShutDown();
      });
      message = Message([&] {
        file.Commit();
        done = true;
      });
    }
    if (shutDown == "not reached" || !shutDown.empty())
      GTEST_SKIP() << "cannot shut the file system down " << step.Name << ": " << shutDown;
    ASSERT_EQ(FXfs.Remount(), "");
    const std::string found = ReadWholeFile(image);

    EXPECT_FALSE(done) << "reported done though the file system shut down " << step.Name;
    if (done) {
      EXPECT_EQ(found, "new image") << "reported done " << step.Name << ", but a remount shows the earlier image";
    } else {
      EXPECT_NE(message.find(Quoted(image.string())), std::string::npos) << message;
    }
    EXPECT_TRUE(found == "earlier image" || found == "new image") << step.Name << ": " << found;
    // What the crash left behind, before the next round.
    for (const std::string &name : HiddenNames(FXfs.Path()))
      fs::remove(FXfs.Path() / name);
  }

  // A commit that returned holds across a crash right after it.
  {
    TTemporaryImageFile file(image.string());
    file.Write("final image", 11);
    file.Commit();
  }
  ASSERT_EQ(FXfs.ShutDown(), "");
  ASSERT_EQ(FXfs.Remount(), "");
  EXPECT_EQ(ReadWholeFile(image), "final image");
}

} // namespace
