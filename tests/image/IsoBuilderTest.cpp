// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedImage.h"

#include "image/IsoBuilder.h"
#include "image/TemporaryImageFile.h"
#include "support/ErrorMessage.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "udf/UdfError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t Chunk = TIsoBuilder::ChunkSize;

// What an earlier image looks like to the builder: an ISO 9660 volume
// descriptor at sector 16.
std::string EarlierImageBytes()
{
  std::string bytes(40000, 'e');
  bytes.replace(16 * 2048, 6, std::string("\x01" "CD001", 6));
  return bytes;
}

class IsoBuilderTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "ostrail-builder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FRoot = pattern;
    fs::create_directories(FRoot / "movie");
    FFolder = (FRoot / "movie").string();
    FIso = (FRoot / "out" / "movie.iso").string();
    FScript = std::make_shared<TImageScript>();
    FBuilder = std::make_shared<TIsoBuilder>([this] {
      ++FImagesMade;
      return MakeScriptedImage(FScript);
    });
  }
  void TearDown() override { fs::remove_all(FRoot); }

  // Progress calls as (total, position) pairs; the handler may act on each.
  void RecordProgress(std::function<void(std::size_t ACall, bool &AStop)> AAction = {})
  {
    FBuilder->SetOnProgress([this, AAction](IIsoBuilder *ASender, std::int64_t ATotal, std::int64_t APosition,
                                            bool &AStop) {
      EXPECT_EQ(ASender, FBuilder.get());
      EXPECT_FALSE(AStop);
      FCalls.emplace_back(ATotal, APosition);
      if (AAction)
        AAction(FCalls.size(), AStop);
    });
  }

  void WriteEarlierImage() const
  {
    fs::create_directories(fs::path(FIso).parent_path());
    std::ofstream(FIso, std::ios::binary) << EarlierImageBytes();
  }
  fs::path OutFolder() const { return fs::path(FIso).parent_path(); }

  // True when the image file holds exactly the first ASize scripted bytes.
  bool FileHoldsStream(std::int64_t ASize) const
  {
    if (static_cast<std::int64_t>(fs::file_size(FIso)) != ASize)
      return false;
    std::vector<char> data(static_cast<std::size_t>(ASize));
    std::ifstream in(FIso, std::ios::binary);
    in.read(data.data(), ASize);
    for (std::int64_t i = 0; i < ASize; ++i)
      if (static_cast<std::uint8_t>(data[i]) != ScriptedByte(i))
        return false;
    return true;
  }

  fs::path FRoot;
  std::string FFolder;
  std::string FIso;
  std::shared_ptr<TImageScript> FScript;
  std::shared_ptr<TIsoBuilder> FBuilder;
  int FImagesMade = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> FCalls;
};

TEST_F(IsoBuilderTest, DrivesTheImageServiceAndCopiesTheStream)
{
  FScript->StreamSize = 5000;
  FBuilder->SetUDFRevision(TUDFRevision::udfRev250);
  RecordProgress();
  FBuilder->Build(FFolder + "/", FIso, "BDAREA");

  EXPECT_TRUE(FileHoldsStream(5000));
  EXPECT_EQ(FScript->AddedTree, FFolder) << "one trailing separator is removed";
  EXPECT_FALSE(FScript->IncludedBase);
  EXPECT_EQ(FScript->VolumeName, "BDAREA");
  EXPECT_EQ(FScript->RevisionSet, 0x250);
  const std::vector<std::string> expected{"ChooseImageDefaultsForMediaType", "SetFileSystemsToCreate",
                                          "SetVolumeName", "SetUDFRevision", "SetLeftOutFileNames", "Root", "AddTree",
                                          "CreateResultImage", "ImageStream"};
  EXPECT_EQ(FScript->Calls, expected);
  EXPECT_EQ(FCalls, (decltype(FCalls){{5000, 5000}}));
}

TEST_F(IsoBuilderTest, ReportsOnceAfterEveryChunk)
{
  struct TCase {
    std::int64_t Size;
    std::vector<std::int64_t> Positions;
  };
  const TCase cases[] = {
      {0, {}},
      {Chunk, {Chunk}},
      {Chunk + 1, {Chunk, Chunk + 1}},
  };
  for (const auto &c : cases) {
    FCalls.clear();
    FScript->StreamSize = c.Size;
    RecordProgress();
    FBuilder->Build(FFolder, FIso, "BDAREA");
    std::vector<std::int64_t> positions;
    for (const auto &[total, position] : FCalls) {
      EXPECT_EQ(total, c.Size);
      positions.push_back(position);
    }
    EXPECT_EQ(positions, c.Positions) << "image of " << c.Size << " bytes";
    EXPECT_TRUE(FileHoldsStream(c.Size)) << "image of " << c.Size << " bytes";
  }
}

TEST_F(IsoBuilderTest, AStoppedBuildRemovesItsUnfinishedImageAndKeepsTheEarlierOne)
{
  struct TCase {
    std::int64_t Size;
    std::size_t StopInCall;
  };
  // Also a stop in the last call: the new image is complete, but the build
  // failed, so it must not take the earlier image's place.
  const TCase cases[] = {{2 * Chunk + 10, 1}, {2 * Chunk + 10, 3}, {5000, 1}};
  for (const TCase &c : cases) {
    WriteEarlierImage();
    FCalls.clear();
    FScript->StreamSize = c.Size;
    RecordProgress([&c](std::size_t ACall, bool &AStop) { AStop = ACall == c.StopInCall; });
    EXPECT_EQ(Message([this] { FBuilder->Build(FFolder, FIso, "BDAREA"); }), "User abort 2");
    EXPECT_EQ(FCalls.size(), c.StopInCall);
    EXPECT_EQ(ReadWholeFile(FIso), EarlierImageBytes()) << "stopped in call " << c.StopInCall;
    EXPECT_TRUE(HiddenNames(OutFolder()).empty()) << "stopped in call " << c.StopInCall;
  }
}

TEST_F(IsoBuilderTest, AbortTakesEffectAtTheNextCheck)
{
  FScript->StreamSize = 2 * Chunk + 10;
  FBuilder->Build(FFolder, FIso, "BDAREA");

  // During the last call: the new image is complete, but it must not take
  // the earlier one's place.
  RecordProgress([this](std::size_t ACall, bool &) {
    if (ACall == 3)
      FBuilder->Abort();
  });
  FScript->StreamSize = 2 * Chunk + 20;
  EXPECT_EQ(Message([this] { FBuilder->Build(FFolder, FIso, "BDAREA"); }), "User abort 1");
  EXPECT_TRUE(FileHoldsStream(2 * Chunk + 10)) << "the earlier image stays";
  EXPECT_TRUE(HiddenNames(OutFolder()).empty());
  FScript->StreamSize = 2 * Chunk + 10;

  // During an earlier call: the next chunk is neither read nor written.
  FCalls.clear();
  RecordProgress([this](std::size_t ACall, bool &) {
    if (ACall == 1)
      FBuilder->Abort();
  });
  try {
    FBuilder->Build(FFolder, FIso, "BDAREA");
    FAIL() << "the build was not stopped";
  } catch (const EIsoBuilder &e) {
    EXPECT_STREQ(e.what(), "User abort 1");
  }
  EXPECT_EQ(FCalls.size(), 1u);
  EXPECT_TRUE(FileHoldsStream(2 * Chunk + 10)) << "the image of the first build stays";
  EXPECT_TRUE(HiddenNames(OutFolder()).empty());

  // Requested between builds: the next build clears it.
  FBuilder->SetOnProgress({});
  FBuilder->Abort();
  EXPECT_NO_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"));
  EXPECT_TRUE(FileHoldsStream(2 * Chunk + 10));
}

// A stop asked for by the caller's check (a signal, in the command line)
// takes effect at the next check, wherever the build is: during the set-up,
// the scan or the layout, or inside the first chunk of a small image.
TEST_F(IsoBuilderTest, AStopBeforeTheFirstChunkTakesEffectAtTheNextCheck)
{
  struct TCase {
    const char *Moment;
    std::string Call;          // the service call during which the stop comes
    std::int64_t ReadPosition; // or the stream position, -1 for none
  };
  const TCase cases[] = {
      {"set-up", "SetVolumeName", -1},
      {"scan", "AddTree", -1},
      {"layout", "CreateResultImage", -1},
      {"first chunk of an image smaller than two", "", 5 * 1048576},
  };
  for (const TCase &c : cases) {
    WriteEarlierImage();
    FCalls.clear();
    FScript->StreamSize = Chunk + Chunk / 2;
    bool stopRequested = false;
    std::int64_t lastRead = -1;
    int checks = 0;
    FScript->OnCall = [&](const std::string &ACall) {
      if (ACall == c.Call)
        stopRequested = true;
    };
    FScript->OnRead = [&](std::int64_t APosition) {
      lastRead = APosition;
      if (c.ReadPosition >= 0 && APosition >= c.ReadPosition)
        stopRequested = true;
    };
    FBuilder->SetOnStopCheck([&] {
      ++checks;
      return stopRequested;
    });
    RecordProgress();
    EXPECT_EQ(Message([this] { FBuilder->Build(FFolder, FIso, "BDAREA"); }), "User abort 1") << c.Moment;
    EXPECT_TRUE(FCalls.empty()) << c.Moment << ": no chunk was reported";
    EXPECT_LT(lastRead, c.ReadPosition + TIsoBuilder::StopCheckSize) << c.Moment << ": read on after the stop";
    EXPECT_GE(checks, 1) << c.Moment;
    EXPECT_EQ(ReadWholeFile(FIso), EarlierImageBytes()) << c.Moment;
    EXPECT_TRUE(HiddenNames(OutFolder()).empty()) << c.Moment;
  }
  FScript->OnCall = {};
  FScript->OnRead = {};
  FBuilder->SetOnStopCheck({});
}

TEST_F(IsoBuilderTest, RevisionNumbers)
{
  struct TCase {
    TUDFRevision Choice;
    std::vector<int> Supported;
    int Expected;
  };
  const TCase cases[] = {
      {TUDFRevision::udfDefault, {0x102, 0x250}, 0x102},
      {TUDFRevision::udfRev102, {}, 0x102},
      {TUDFRevision::udfRev150, {}, 0x150},
      {TUDFRevision::udfRev200, {}, 0x200},
      {TUDFRevision::udfRev201, {}, 0x201},
      {TUDFRevision::udfRev250, {}, 0x250},
      {TUDFRevision::udfMaximum, {0x102, 0x150, 0x200, 0x201, 0x250}, 0x250},
      {TUDFRevision::udfMaximum, {0x201, 0x150, 0x102}, 0x201},
      {TUDFRevision::udfMaximum, {}, 0},
      {TUDFRevision::udfMaximum, {-5, 0}, 0},
  };
  for (const auto &c : cases) {
    FScript->Revisions = c.Supported;
    FScript->Calls.clear();
    FBuilder->SetUDFRevision(c.Choice);
    FBuilder->Build(FFolder, FIso, "BDAREA");
    EXPECT_EQ(FScript->RevisionSet, c.Expected) << "choice " << static_cast<int>(c.Choice);
    const bool asked = std::find(FScript->Calls.begin(), FScript->Calls.end(), "UDFRevisionsSupported") !=
                       FScript->Calls.end();
    EXPECT_EQ(asked, c.Choice == TUDFRevision::udfMaximum);
  }
}

TEST_F(IsoBuilderTest, RejectedRevisionIsIgnored)
{
  FScript->RejectRevision = true;
  FScript->StreamSize = 100;
  FBuilder->SetUDFRevision(TUDFRevision::udfRev250);
  EXPECT_NO_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"));
  EXPECT_TRUE(FileHoldsStream(100));
}

TEST_F(IsoBuilderTest, FailedServiceCallPassesThroughAndLeavesTheOldFile)
{
  WriteEarlierImage();
  for (const std::string call : {"SetVolumeName", "AddTree", "CreateResultImage", "UDFRevisionsSupported"}) {
    FScript->FailingCall = call;
    FBuilder->SetUDFRevision(TUDFRevision::udfMaximum);
    EXPECT_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"), EUdfError) << call;
    EXPECT_EQ(ReadWholeFile(FIso), EarlierImageBytes()) << call;
    EXPECT_TRUE(HiddenNames(OutFolder()).empty()) << call;
  }
}

TEST_F(IsoBuilderTest, TheEarlierImageStaysUntilTheNewOneIsCompleteOnDisk)
{
  WriteEarlierImage();
  FScript->StreamSize = Chunk + 100;
  // Nothing new may appear while the tree is scanned and laid out.
  std::vector<std::string> newFilesDuringScan;
  FScript->OnCall = [this, &newFilesDuringScan](const std::string &ACall) {
    for (const auto &entry : fs::directory_iterator(OutFolder()))
      if (entry.path() != FIso)
        newFilesDuringScan.push_back(ACall + ": " + entry.path().string());
  };
  std::vector<std::string> hiddenDuringCopy;
  RecordProgress([this, &hiddenDuringCopy](std::size_t, bool &) {
    EXPECT_EQ(ReadWholeFile(FIso), EarlierImageBytes()) << "replaced before the new image was complete";
    hiddenDuringCopy = HiddenNames(OutFolder());
  });
  const mode_t previousMask = umask(027);
  FBuilder->Build(FFolder, FIso, "BDAREA");
  umask(previousMask);

  EXPECT_TRUE(newFilesDuringScan.empty()) << newFilesDuringScan.front();
  // A builder handed no claimer claims nothing (the catalog's claims are
  // tested with it): the temporary image alone.
  ASSERT_EQ(hiddenDuringCopy.size(), 1u);
  EXPECT_TRUE(hiddenDuringCopy[0].starts_with(".movie.iso.ostrail-")) << hiddenDuringCopy[0];
  EXPECT_TRUE(FileHoldsStream(Chunk + 100));
  EXPECT_TRUE(HiddenNames(OutFolder()).empty());
  struct stat info {};
  ASSERT_EQ(stat(FIso.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "0644 less the umask";
}

TEST_F(IsoBuilderTest, OnlyAnEarlierImageOrAnEmptyFileIsReplaced)
{
  // A UDF anchor at sector 256 alone also marks an image.
  std::string anchorOnly(257 * 2048, '\0');
  unsigned char *tag = reinterpret_cast<unsigned char *>(anchorOnly.data()) + 256 * 2048;
  tag[0] = 2;
  tag[12] = 0x00, tag[13] = 0x01;
  for (int i = 0; i < 16; ++i)
    if (i != 4)
      tag[4] = static_cast<unsigned char>(tag[4] + tag[i]);
  for (const std::string &earlier : {std::string(), EarlierImageBytes(), anchorOnly}) {
    fs::create_directories(OutFolder());
    std::ofstream(FIso, std::ios::binary) << earlier;
    FScript->StreamSize = 5000;
    FBuilder->Build(FFolder, FIso, "BDAREA");
    EXPECT_TRUE(FileHoldsStream(5000)) << "earlier file of " << earlier.size() << " bytes";
  }
}

TEST_F(IsoBuilderTest, AnythingElseAtTheImagePathIsRefusedBeforeAnyWorkAndStaysAsItIs)
{
  const std::string stream = std::string(40000, 's');
  struct TCase {
    const char *Name;
    std::function<void()> Make;
    const char *Reason;
  };
  const TCase cases[] = {
      {"a movie's own file", [&] { std::ofstream(FIso, std::ios::binary) << stream; }, "not a disc image"},
      {"a folder", [&] { fs::create_directories(FIso); }, "a folder of that name is in the way"},
      {"a FIFO", [&] { mkfifo(FIso.c_str(), 0644); }, "not a regular file"},
  };
  for (const TCase &c : cases) {
    fs::remove_all(OutFolder());
    fs::create_directories(OutFolder());
    c.Make();
    const std::string message = Message([this] { FBuilder->Build(FFolder, FIso, "BDAREA"); });
    EXPECT_NE(message.find("'" + FIso + "'"), std::string::npos) << c.Name << ": " << message;
    EXPECT_NE(message.find(c.Reason), std::string::npos) << c.Name << ": " << message;
    EXPECT_EQ(FImagesMade, 0) << c.Name << ": refused before the scan";
    EXPECT_TRUE(HiddenNames(OutFolder()).empty()) << c.Name;
  }
  fs::remove_all(OutFolder());
  fs::create_directories(OutFolder());
  std::ofstream(FIso, std::ios::binary) << stream;
  EXPECT_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"), EIsoFileError);
  EXPECT_EQ(ReadWholeFile(FIso), stream);
}

TEST_F(IsoBuilderTest, TheImageTheOutputFolderItMadeAndTheCallersPathsAreLeftOutOfTheScan)
{
  FBuilder->SetExcludedPaths({"/elsewhere/other.iso"});
  FScript->StreamSize = 40000; // with a volume descriptor: a disc image
  const std::string inside = FFolder + "/new/deeper/self.iso";
  FBuilder->Build(FFolder, inside, "BDAREA");
  EXPECT_EQ(FScript->ExcludedPaths,
            (std::vector<std::string>{"/elsewhere/other.iso", inside, FFolder + "/new"}));

  // Folders that were there already are the user's: not left out.
  FBuilder->Build(FFolder, inside, "BDAREA");
  EXPECT_EQ(FScript->ExcludedPaths, (std::vector<std::string>{"/elsewhere/other.iso", inside}));
}

TEST_F(IsoBuilderTest, AnImagePathThatIsALinkReplacesTheFileItLeadsTo)
{
  fs::create_directories(FRoot / "real");
  std::ofstream(FRoot / "real/film.iso", std::ios::binary) << EarlierImageBytes();
  fs::create_directories(OutFolder());
  fs::create_symlink("../real/film.iso", FIso);
  FScript->StreamSize = 5000;

  FBuilder->Build(FFolder, FIso, "BDAREA");

  EXPECT_TRUE(fs::is_symlink(FIso));
  EXPECT_TRUE(FileHoldsStream(5000));
  EXPECT_TRUE(HiddenNames(FRoot / "real").empty());
}

TEST_F(IsoBuilderTest, SpecialFilesLeftOutAreReportedOnceAfterTheScan)
{
  std::vector<std::vector<std::string>> reports;
  FBuilder->SetOnSkippedFiles([&reports](const std::vector<std::string> &APaths) { reports.push_back(APaths); });
  FBuilder->Build(FFolder, FIso, "BDAREA");
  EXPECT_TRUE(reports.empty()) << "nothing was left out";

  FScript->SkippedPaths = {"/movie/pipe", "/movie/socket"};
  FScript->OnCall = [&reports](const std::string &ACall) {
    if (ACall == "CreateResultImage") {
      EXPECT_EQ(reports.size(), 1u) << "reported before the image is laid out and copied";
    }
  };
  FBuilder->Build(FFolder, FIso, "BDAREA");
  EXPECT_EQ(reports, (std::vector<std::vector<std::string>>{{"/movie/pipe", "/movie/socket"}}));
}

TEST_F(IsoBuilderTest, NoImageObjectIsAGeneralErrorNamingTheCause)
{
  FBuilder->Build(FFolder, FIso, "BDAREA");
  const auto previous = FBuilder->FileSystem();
  ASSERT_NE(previous, nullptr);

  TIsoBuilder throwing([]() -> std::shared_ptr<IFileSystemImage> { throw EUdfError("service missing"); });
  try {
    throwing.Build(FFolder, FIso, "BDAREA");
    FAIL() << "no error";
  } catch (const EIsoBuilder &) {
    FAIL() << "must not be the builder's own error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "EUdfError.service missing");
  }

  bool give = false;
  TIsoBuilder empty([&give, this]() { return give ? MakeScriptedImage(FScript) : nullptr; });
  give = true;
  empty.Build(FFolder, FIso, "BDAREA");
  const auto kept = empty.FileSystem();
  give = false;
  try {
    empty.Build(FFolder, FIso, "BDAREA");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("no image object"), std::string::npos) << e.what();
  }
  EXPECT_EQ(empty.FileSystem(), kept) << "the previous image object stays";
}

TEST_F(IsoBuilderTest, FolderChecks)
{
  const std::string gone = (FRoot / "gone").string();
  try {
    FBuilder->Build(gone, FIso, "BDAREA");
    FAIL() << "no error";
  } catch (const EIsoBuilder &e) {
    EXPECT_EQ(std::string(e.what()), "Local folder " + gone + " not exist");
  }
  EXPECT_EQ(FImagesMade, 0) << "no image object for a missing folder";

  // Missing output folders are created, several levels deep.
  const std::string nested = (FRoot / "a" / "b" / "film.iso").string();
  FBuilder->Build(FFolder, nested, "BDAREA");
  EXPECT_TRUE(fs::is_regular_file(nested));

  // A file where the output folder should be.
  std::ofstream((FRoot / "file").string()) << "x";
  const std::string blocked = (FRoot / "file" / "film.iso").string();
  try {
    FBuilder->Build(FFolder, blocked, "BDAREA");
    FAIL() << "no error";
  } catch (const EIsoBuilder &e) {
    EXPECT_EQ(std::string(e.what()), "Create ISO path " + blocked + " error: " + std::strerror(ENOTDIR));
  }
}

TEST_F(IsoBuilderTest, StreamThatEndsEarlyIsAnErrorNotPadding)
{
  FScript->StreamSize = 10000;
  FScript->StreamEndsAt = 6000;
  EXPECT_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"), EIsoBuilder);
  EXPECT_FALSE(fs::exists(FIso));
  EXPECT_TRUE(HiddenNames(OutFolder()).empty());
}

// The output folder on a small tmpfs of its own.
class IsoBuilderFullDiskTest : public IsoBuilderTest {
protected:
  void SetUp() override
  {
    IsoBuilderTest::SetUp();
    FDisk = std::make_unique<TTmpfsMount>(FRoot / "disk", 8 * 1024 * 1024);
    if (!FDisk->Mounted())
      GTEST_SKIP() << FDisk->Error();
    FIso = (FDisk->Path() / "film.iso").string();
  }
  void TearDown() override
  {
    FDisk.reset();
    IsoBuilderTest::TearDown();
  }

  std::unique_ptr<TTmpfsMount> FDisk;
};

TEST_F(IsoBuilderFullDiskTest, NotEnoughSpaceFailsBeforeWritingNamingFolderNeedAndFree)
{
  WriteEarlierImage();
  FDisk->FillLeaving(1024 * 1024);
  // What is free once the image is claimed (the claim takes a block).
  std::uint64_t free = 0;
  FScript->OnCall = [this, &free](const std::string &) { free = FDisk->FreeBytes(); };
  FScript->StreamSize = 2 * 1024 * 1024;
  bool written = false;
  FScript->OnRead = [&written](std::int64_t) { written = true; };

  const std::string message = Message([this] { FBuilder->Build(FFolder, FIso, "BDAREA"); });

  EXPECT_NE(message.find("not enough space"), std::string::npos) << message;
  EXPECT_NE(message.find("'" + FDisk->Path().string() + "'"), std::string::npos) << message;
  EXPECT_NE(message.find("needs 2097152 bytes"), std::string::npos) << message;
  EXPECT_NE(message.find("has " + std::to_string(free) + " bytes"), std::string::npos) << message;
  EXPECT_FALSE(written) << "nothing is copied when the image cannot fit";
  EXPECT_EQ(ReadWholeFile(FIso), EarlierImageBytes());
  EXPECT_TRUE(HiddenNames(FDisk->Path()).empty());
}

TEST_F(IsoBuilderFullDiskTest, ADiskThatFillsDuringTheCopyFailsAndRemovesTheUnfinishedImage)
{
  WriteEarlierImage();
  FScript->StreamSize = 4 * 1024 * 1024;
  // Someone else takes the space once the copy has begun.
  FScript->OnRead = [this](std::int64_t APosition) {
    if (APosition == 1024 * 1024)
      FDisk->FillLeaving(0);
  };

  const std::string message = Message([this] { FBuilder->Build(FFolder, FIso, "BDAREA"); });

  EXPECT_NE(message.find("'" + FIso + "'"), std::string::npos) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  EXPECT_EQ(ReadWholeFile(FIso), EarlierImageBytes());
  EXPECT_TRUE(HiddenNames(FDisk->Path()).empty());
}

TEST(TemporaryImageFileTest, ASignalHandlerCanRemoveTheUnfinishedImage)
{
  // What a second Ctrl+C does before it ends the process at once.
  TTempDir dir("ostrail-temporary");
  const std::string image = (dir / "Film.iso").string();
  {
    TTemporaryImageFile file(image);
    file.Write("partial", 7);
    ASSERT_TRUE(fs::exists(file.Path()));
    RemoveTemporaryImageFileNow();
    EXPECT_FALSE(fs::exists(file.Path()));
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));

  // Once the image has its name, there is nothing left to remove.
  {
    TTemporaryImageFile file(image);
    file.Write("complete", 8);
    file.Commit();
  }
  RemoveTemporaryImageFileNow();
  EXPECT_EQ(ReadWholeFile(image), "complete");
}

// Through the real UDF writer: what a person who keeps the image as the
// archive copy must be able to rely on, whatever happens to later runs.
TEST(IsoBuilderEndToEndTest, AGoodImageSurvivesAStoppedAndAFullDiskRebuild)
{
  TTempDir dir("ostrail-builder-e2e");
  dir.WriteFile("Film/BDMV/STREAM/00000.m2ts", PatternBytes(3 * 1024 * 1024 + 5, 11));
  dir.WriteFile("Film/BDMV/index.bdmv", PatternBytes(120, 12));
  TTmpfsMount disk(dir / "disk", 16 * 1024 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << disk.Error();
  const std::string image = (disk.Path() / "out/Film.iso").string();
  TIsoBuilder builder;
  builder.SetUDFRevision(TUDFRevision::udfRev250);

  builder.Build((dir / "Film").string(), image, "BDAREA");
  const std::string good = ReadWholeFile(image);
  ASSERT_GT(good.size(), 3u * 1024 * 1024);

  // A rerun stopped at its (only, and so last) chunk.
  builder.SetOnProgress([](IIsoBuilder *, std::int64_t, std::int64_t, bool &AStop) { AStop = true; });
  EXPECT_EQ(Message([&] { builder.Build((dir / "Film").string(), image, "BDAREA"); }), "User abort 2");
  EXPECT_EQ(ReadWholeFile(image), good) << "the stopped rerun changed the good image";
  EXPECT_TRUE(HiddenNames(disk.Path() / "out").empty());

  // A rerun on a disk that has no room for a second copy.
  builder.SetOnProgress({});
  disk.FillLeaving(good.size() / 2);
  const std::string message = Message([&] { builder.Build((dir / "Film").string(), image, "BDAREA"); });
  EXPECT_NE(message.find("not enough space"), std::string::npos) << message;
  EXPECT_EQ(ReadWholeFile(image), good) << "the failed rerun changed the good image";
  EXPECT_TRUE(HiddenNames(disk.Path() / "out").empty());
  EXPECT_TRUE(UdfReadMatchesSource(image, dir / "Film"));
}

TEST_F(IsoBuilderTest, EachBuildGetsAFreshImageObject)
{
  FBuilder->Build(FFolder, FIso, "BDAREA");
  const auto first = FBuilder->FileSystem();
  FBuilder->Build(FFolder, FIso, "BDAREA");
  EXPECT_NE(FBuilder->FileSystem(), first);
  EXPECT_EQ(FImagesMade, 2);
}

} // namespace
