#include "ScriptedImage.h"

#include "image/IsoBuilder.h"
#include "udf/UdfError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t Chunk = TIsoBuilder::ChunkSize;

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
                                          "SetVolumeName", "SetUDFRevision", "Root", "AddTree",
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

TEST_F(IsoBuilderTest, StopFromTheHandlerFailsAfterItsChunkIsWritten)
{
  FScript->StreamSize = 2 * Chunk + 10;
  RecordProgress([](std::size_t, bool &AStop) { AStop = true; });
  try {
    FBuilder->Build(FFolder, FIso, "BDAREA");
    FAIL() << "the build was not stopped";
  } catch (const EIsoBuilder &e) {
    EXPECT_STREQ(e.what(), "User abort 2");
  }
  EXPECT_EQ(FCalls.size(), 1u);
  EXPECT_TRUE(FileHoldsStream(Chunk));
}

TEST_F(IsoBuilderTest, AbortTakesEffectBeforeTheNextChunkOnly)
{
  FScript->StreamSize = 2 * Chunk + 10;

  // During the last call: nothing is left to stop, the image completes.
  RecordProgress([this](std::size_t ACall, bool &) {
    if (ACall == 3)
      FBuilder->Abort();
  });
  EXPECT_NO_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"));
  EXPECT_TRUE(FileHoldsStream(2 * Chunk + 10));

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
  EXPECT_TRUE(FileHoldsStream(Chunk));

  // Requested between builds: the next build clears it.
  FBuilder->SetOnProgress({});
  FBuilder->Abort();
  EXPECT_NO_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"));
  EXPECT_TRUE(FileHoldsStream(2 * Chunk + 10));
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
  fs::create_directories(fs::path(FIso).parent_path());
  std::ofstream(FIso) << "previous image";
  for (const std::string call : {"SetVolumeName", "AddTree", "CreateResultImage", "UDFRevisionsSupported"}) {
    FScript->FailingCall = call;
    FBuilder->SetUDFRevision(TUDFRevision::udfMaximum);
    EXPECT_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"), EUdfError) << call;
    std::ifstream in(FIso);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "previous image") << call;
  }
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
    EXPECT_EQ(std::string(e.what()), "Create ISO path " + blocked + " error");
  }
}

TEST_F(IsoBuilderTest, ImageFileThatCannotBeCreatedIsNamed)
{
  fs::create_directories(FIso); // a folder in the way of the file
  try {
    FBuilder->Build(FFolder, FIso, "BDAREA");
    FAIL() << "no error";
  } catch (const EIsoFileError &e) {
    EXPECT_NE(std::string(e.what()).find(FIso), std::string::npos) << e.what();
  }
}

TEST_F(IsoBuilderTest, StreamThatEndsEarlyIsAnErrorNotPadding)
{
  FScript->StreamSize = 10000;
  FScript->StreamEndsAt = 6000;
  EXPECT_THROW(FBuilder->Build(FFolder, FIso, "BDAREA"), EIsoBuilder);
}

TEST_F(IsoBuilderTest, FullDiskIsAWriteErrorNamingTheFile)
{
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  FScript->StreamSize = 4096;
  try {
    FBuilder->Build(FFolder, "/dev/full", "BDAREA");
    FAIL() << "no error";
  } catch (const EIsoFileError &e) {
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No space"), std::string::npos) << e.what();
  }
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
