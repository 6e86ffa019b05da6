// SPDX-License-Identifier: GPL-3.0-or-later
// The verifier against images of a synthetic movie folder: a sound image
// passes, and each kind of damage or difference fails with a message that
// names the file or the damage.

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "udf/Crc16.h"
#include "verify/ImageVerifier.h"

#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t ExtentLimit = 0x3FFFF800;
// Past the first extent of the large file, so the damage lies in its second.
constexpr std::int64_t LargeFileDamageOffset = ExtentLimit + 4096 + 77;

std::string AllProblems(const TVerifyReport &AReport)
{
  std::string text;
  for (const std::string &problem : AReport.Problems())
    text += "\n  " + problem;
  return text;
}

// The first bytes of an image, where all its descriptors but the closing
// anchor lie (the bodies follow them).
constexpr std::size_t HeadSize = 8u << 20;

std::string ReadRange(const fs::path &APath, std::uint64_t AOffset, std::size_t ACount)
{
  std::ifstream in(APath, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(AOffset));
  std::string bytes(ACount, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(ACount));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void WriteRange(const fs::path &APath, std::uint64_t AOffset, const std::string &ABytes)
{
  std::fstream out(APath, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(AOffset));
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  ASSERT_TRUE(out.good()) << "cannot patch " << APath;
}

void FlipByte(const fs::path &APath, std::uint64_t AOffset)
{
  std::string byte = ReadRange(APath, AOffset, 1);
  byte[0] = static_cast<char>(byte[0] ^ 0x5A);
  WriteRange(APath, AOffset, byte);
}

// Edits the head of the image in memory and writes it back.
void EditHead(const fs::path &APath, const std::function<void(std::string &)> &AEdit)
{
  std::string head = ReadRange(APath, 0, HeadSize);
  AEdit(head);
  WriteRange(APath, 0, head);
}

std::uint16_t Get16(const std::string &AImage, std::size_t AAt)
{
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(AImage[AAt]) |
                                    static_cast<std::uint8_t>(AImage[AAt + 1]) << 8);
}

// Recomputes the CRC and checksum of the descriptor tag at AAt, as a tool
// that edits an image consistently would.
void RefreshTag(std::string &AImage, std::size_t AAt)
{
  auto *tag = reinterpret_cast<std::uint8_t *>(AImage.data() + AAt);
  const std::uint16_t crc = Crc16Itu(tag + 16, Get16(AImage, AAt + 10));
  tag[8] = static_cast<std::uint8_t>(crc);
  tag[9] = static_cast<std::uint8_t>(crc >> 8);
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4)
      sum += tag[i];
  tag[4] = static_cast<std::uint8_t>(sum);
}

// The image offset of byte AOffset of file APath, as libudfread maps it.
std::uint64_t ImageOffsetOf(const fs::path &AImage, const std::string &APath, std::uint64_t AOffset)
{
  udfread *udf = udfread_init();
  EXPECT_GE(udfread_open(udf, AImage.c_str()), 0);
  UDFFILE *file = udfread_file_open(udf, APath.c_str());
  EXPECT_NE(file, nullptr);
  const std::uint64_t block = udfread_file_lba(file, static_cast<std::uint32_t>(AOffset / 2048));
  udfread_file_close(file);
  udfread_close(udf);
  return block * 2048 + AOffset % 2048;
}

// The File Identifier Descriptor naming ANameCs0 at or after AFrom.
std::size_t FindIdentifier(const std::string &AImage, const std::string &ANameCs0, std::size_t AFrom = 0)
{
  const std::size_t name = AImage.find(ANameCs0, AFrom);
  if (name == std::string::npos)
    return 0;
  for (std::size_t at = name & ~std::size_t{3}; at + 64 > name && at >= 38; at -= 4)
    if (Get16(AImage, at) == 257 && at + 38 + Get16(AImage, at + 36) == name)
      return at;
  return 0;
}

class TImageVerifierTest : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    FDir = new TTempDir("ostrail-verify");
    FDir->WriteFile("movie/BDMV/index.bdmv", "INDX0200");
    FDir->WriteFile("movie/BDMV/PLAYLIST/00000.mpls", PatternBytes(700, 1));
    FDir->WriteFile("movie/BDMV/CLIPINF/00000.clpi", PatternBytes(90000, 2));
    FDir->WriteSparseFile("movie/BDMV/STREAM/00000.m2ts", ExtentLimit + 300000,
                          {{0, "start"}, {LargeFileDamageOffset - 5, PatternBytes(20, 3)}, {ExtentLimit + 299990, "end"}});
    FDir->WriteFile("movie/small.txt", "a small file");
    FDir->MakeDir("movie/CERTIFICATE/BACKUP");
    FDir->MakeDir("movie/sub");
    FDir->WriteFile("movie/sub/文件.txt", PatternBytes(5000, 4));
    FDir->SetMTime("movie/small.txt", 1700000000);
    auto image = CreateUdfFileSystemImage(TImageIdentity{1700000000, 42});
    image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
    image->SetFileSystemsToCreate(FsiFileSystemUDF);
    image->SetVolumeName("BDAREA");
    image->SetUDFRevision(UdfRevision250);
    image->Root()->AddTree((*FDir / "movie").string(), false);
    auto stream = image->CreateResultImage()->ImageStream();
    WriteImageFile(*stream, *FDir / "good.iso", true);
  }

  static void TearDownTestSuite()
  {
    delete FDir;
    FDir = nullptr;
  }

  // A sparse copy of the good image, so the 1 GiB file costs no disk.
  fs::path CopyOfImage(const std::string &AName)
  {
    const fs::path copy = FWork.Path() / AName;
    const TProcessResult result = RunProcess({"cp", "--sparse=always", (*FDir / "good.iso").string(), copy.string()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return copy;
  }

  // A copy of the movie folder, the large file as a link to the original,
  // every time kept.
  static fs::path CopyOfFolder(const TTempDir &AWork)
  {
    const fs::path original = *FDir / "movie";
    const fs::path copy = AWork.Path() / "movie";
    for (const auto &entry : fs::recursive_directory_iterator(original)) {
      const fs::path target = copy / fs::relative(entry.path(), original);
      if (entry.is_directory())
        fs::create_directories(target);
      else if (entry.file_size() > HeadSize)
        fs::create_symlink(entry.path(), target);
      else
        fs::copy_file(entry.path(), target);
    }
    for (const auto &entry : fs::recursive_directory_iterator(original))
      fs::last_write_time(copy / fs::relative(entry.path(), original), entry.last_write_time());
    return copy;
  }

  static TTempDir *FDir;
  TTempDir FWork{"ostrail-verify-case"};
};

TTempDir *TImageVerifierTest::FDir = nullptr;

TEST_F(TImageVerifierTest, SoundImageOfItsFolderPassesAndReportsProgress)
{
  std::int64_t lastPosition = -1, lastTotal = -1;
  const TVerifyReport report =
      VerifyImage((*FDir / "good.iso").string(), (*FDir / "movie").string(), {},
                  [&](std::int64_t ATotal, std::int64_t APosition, bool &) {
                    EXPECT_GE(APosition, lastPosition);
                    lastPosition = APosition;
                    lastTotal = ATotal;
                  });
  EXPECT_TRUE(report.Passed()) << AllProblems(report);
  EXPECT_EQ(lastPosition, lastTotal);
  EXPECT_GT(lastTotal, ExtentLimit);
  // Without the label the build was given, the label is only shown.
  const auto &notes = report.Notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "the volume label is 'BDAREA'"), notes.end());

  TVerifyOptions options;
  options.VolumeName = "BDAREA";
  EXPECT_TRUE(VerifyImage((*FDir / "good.iso").string(), (*FDir / "movie").string(), options).Passed());
  options.VolumeName = "OTHER";
  const std::string problems = AllProblems(VerifyImage((*FDir / "good.iso").string(), (*FDir / "movie").string(), options));
  EXPECT_NE(problems.find("the logical volume identifier holds 'BDAREA', the label is to be 'OTHER'"),
            std::string::npos)
      << problems;
}

TEST_F(TImageVerifierTest, StopFromTheProgressHandlerEndsTheCheck)
{
  EXPECT_THROW(VerifyImage((*FDir / "good.iso").string(), (*FDir / "movie").string(), {},
                           [](std::int64_t, std::int64_t, bool &AStop) { AStop = true; }),
               EVerifyStopped);
}

struct TDamage {
  const char *Name;
  std::function<void(const fs::path &AImage)> Apply;
  std::vector<std::string> Expected; // each must appear in some problem
};

class TDamagedImageTest : public TImageVerifierTest, public ::testing::WithParamInterface<TDamage> {};

TEST_P(TDamagedImageTest, FailsNamingTheDamage)
{
  const fs::path image = CopyOfImage("damaged.iso");
  GetParam().Apply(image);
  TVerifyOptions options;
  options.VolumeName = "BDAREA"; // as the build's own check passes it
  const TVerifyReport report = VerifyImage(image.string(), (*FDir / "movie").string(), options);
  ASSERT_FALSE(report.Passed());
  const std::string problems = AllProblems(report);
  for (const std::string &expected : GetParam().Expected)
    EXPECT_NE(problems.find(expected), std::string::npos) << "expected '" << expected << "' in:" << problems;
}

// In the metadata file and in its mirror alike.
void RenameSmallFile(std::string &AHead, bool ARefreshTag)
{
  int copies = 0;
  for (std::size_t fid = FindIdentifier(AHead, std::string("\x08small.txt")); fid != 0;
       fid = FindIdentifier(AHead, std::string("\x08small.txt"), fid + 38)) {
    AHead[fid + 38 + Get16(AHead, fid + 36) + 1] = 'S';
    if (ARefreshTag)
      RefreshTag(AHead, fid);
    ++copies;
  }
  EXPECT_EQ(copies, 2) << "the name should be in the metadata file and its mirror";
}

// The first descriptor with tag AId at or after sector AFrom.
std::size_t FindDescriptor(const std::string &AHead, std::uint16_t AId, std::size_t AFrom)
{
  for (std::size_t sector = AFrom; sector < AHead.size() / 2048; ++sector)
    if (Get16(AHead, sector * 2048) == AId)
      return sector * 2048;
  ADD_FAILURE() << "no descriptor " << AId;
  return 0;
}

// Sets bits of the File Identifier naming ANameCs0, in the metadata file
// and in its mirror alike.
void MarkIdentifier(std::string &AHead, const std::string &ANameCs0, std::uint8_t ABits)
{
  int copies = 0;
  for (std::size_t fid = FindIdentifier(AHead, ANameCs0); fid != 0;
       fid = FindIdentifier(AHead, ANameCs0, fid + 38 + Get16(AHead, fid + 36) + 1)) {
    AHead[fid + 18] = static_cast<char>(AHead[fid + 18] | ABits);
    RefreshTag(AHead, fid);
    ++copies;
  }
  EXPECT_EQ(copies, 2) << "the name should be in the metadata file and its mirror";
}

// Gives small.txt's (Extended) File Entry file type AType, in both copies.
void RetypeSmallFile(std::string &AHead, std::uint8_t AType)
{
  const std::size_t fid = FindIdentifier(AHead, std::string("\x08small.txt"));
  ASSERT_NE(fid, 0u);
  const std::uint32_t block = static_cast<std::uint32_t>(Get16(AHead, fid + 24) | Get16(AHead, fid + 26) << 16);
  int copies = 0;
  for (std::size_t at = 0; at + 2048 <= AHead.size(); at += 2048) {
    const std::uint16_t tag = Get16(AHead, at);
    const std::uint32_t location = static_cast<std::uint32_t>(Get16(AHead, at + 12) | Get16(AHead, at + 14) << 16);
    if ((tag == 261 || tag == 266) && location == block && AHead[at + 27] == 5) {
      AHead[at + 27] = static_cast<char>(AType);
      RefreshTag(AHead, at);
      ++copies;
    }
  }
  EXPECT_EQ(copies, 2) << "the entry should be in the metadata file and its mirror";
}

TDamage Retyped(std::uint8_t AType, const char *AName)
{
  return {AName,
          [AType](const fs::path &APath) {
            EditHead(APath, [AType](std::string &AHead) { RetypeSmallFile(AHead, AType); });
          },
          {"'small.txt' has an entry of file type " + std::to_string(AType)}};
}

// Changes the last letter of the label "BDAREA" in the field at AField of
// every descriptor with tag AId (main and reserve, metadata and mirror).
TDamage Relabelled(const char *AName, std::uint16_t AId, std::size_t AField, const std::string &AExpected)
{
  return {AName,
          [AId, AField](const fs::path &APath) {
            EditHead(APath, [AId, AField](std::string &AHead) {
              int copies = 0;
              for (std::size_t at = 0; at + 2048 <= AHead.size(); at += 2048)
                if (Get16(AHead, at) == AId && AHead.compare(at + AField, 7, "\x08" "BDAREA") == 0) {
                  AHead[at + AField + 6] = 'X';
                  RefreshTag(AHead, at);
                  ++copies;
                }
              EXPECT_EQ(copies, 2) << "descriptor " << AId << " should be there twice";
            });
          },
          {AExpected + " holds 'BDAREX', the label is to be 'BDAREA'"}};
}

const TDamage Damages[] = {
    {"ByteInLargeFileSecondExtent",
     [](const fs::path &APath) {
       FlipByte(APath, ImageOffsetOf(APath, "/BDMV/STREAM/00000.m2ts", LargeFileDamageOffset));
     },
     {"'BDMV/STREAM/00000.m2ts': bytes differ from byte " + std::to_string(LargeFileDamageOffset) + " on"}},
    {"ByteInSmallFile", [](const fs::path &APath) { FlipByte(APath, ImageOffsetOf(APath, "/small.txt", 3)); },
     {"'small.txt': bytes differ from byte 3 on"}},
    {"RenamedWithCrcRecomputed",
     [](const fs::path &APath) { EditHead(APath, [](std::string &AHead) { RenameSmallFile(AHead, true); }); },
     {"'small.txt' is missing from the image", "'Small.txt' is in the image"}},
    {"StaleCrc",
     [](const fs::path &APath) { EditHead(APath, [](std::string &AHead) { RenameSmallFile(AHead, false); }); },
     {"File Identifier Descriptor", "CRC wrong"}},
    {"Truncated", [](const fs::path &APath) { fs::resize_file(APath, fs::file_size(APath) / 2 + 1000); },
     {"cut short"}},
    {"IntegrityOpen",
     [](const fs::path &APath) {
       EditHead(APath, [](std::string &AHead) {
         const std::size_t at = FindDescriptor(AHead, 9, 0);
         AHead[at + 28] = 0;
         RefreshTag(AHead, at);
       });
     },
     {"integrity is open"}},
    {"ReserveSequenceDiffers",
     [](const fs::path &APath) {
       EditHead(APath, [](std::string &AHead) {
         // The second Primary Volume Descriptor is the reserve copy.
         const std::size_t at = FindDescriptor(AHead, 1, FindDescriptor(AHead, 1, 0) / 2048 + 1);
         AHead[at + 30] = 7;
         RefreshTag(AHead, at);
       });
     },
     {"Primary Volume Descriptor differs between the main and the reserve sequence"}},
    {"LastAnchorDamaged", [](const fs::path &APath) { FlipByte(APath, fs::file_size(APath) - 2048 + 40); },
     {"no sound anchor at the image's last sector"}},
    Retyped(4, "FileEntrySaysFolder"),
    Retyped(12, "FileEntrySaysSymbolicLink"),
    Retyped(0, "FileEntrySaysUnspecified"),
    Retyped(6, "FileEntrySaysBlockDevice"),
    Retyped(250, "FileEntrySaysMetadataFile"),
    {"HiddenFile",
     [](const fs::path &APath) {
       EditHead(APath, [](std::string &AHead) { MarkIdentifier(AHead, std::string("\x08small.txt"), 0x01); });
     },
     {"'small.txt' is marked hidden"}},
    {"HiddenFolder",
     [](const fs::path &APath) {
       EditHead(APath, [](std::string &AHead) { MarkIdentifier(AHead, std::string("\x08STREAM"), 0x01); });
     },
     {"'BDMV/STREAM' is marked hidden"}},
    Relabelled("LogicalVolumeLabelChanged", 6, 84, "the logical volume identifier"),
    Relabelled("PrimaryVolumeLabelChanged", 1, 24, "the primary volume identifier"),
    Relabelled("FileSetLabelChanged", 256, 304, "the file set identifier"),
};

INSTANTIATE_TEST_SUITE_P(Damage, TDamagedImageTest, ::testing::ValuesIn(Damages),
                         [](const auto &AInfo) { return std::string(AInfo.param.Name); });

TEST_F(TImageVerifierTest, FolderChangedAfterTheBuildFails)
{
  struct TChange {
    const char *Name;
    std::function<void(const fs::path &)> Apply;
    const char *Expected;
  };
  const TChange changes[] = {
      {"added", [](const fs::path &A) { std::ofstream(A / "sub/added.txt") << "new"; },
       "'sub/added.txt' is missing from the image"},
      {"removed", [](const fs::path &A) { fs::remove(A / "small.txt"); },
       "'small.txt' is in the image (a file of 12 bytes) but not in the folder"},
      {"folder became a file",
       [](const fs::path &A) {
         fs::remove_all(A / "CERTIFICATE/BACKUP");
         std::ofstream(A / "CERTIFICATE/BACKUP") << "";
       },
       "'CERTIFICATE/BACKUP' is a file of 0 bytes in the folder but a folder in the image"},
      {"touched",
       [](const fs::path &A) {
         fs::last_write_time(A / "small.txt", fs::last_write_time(A / "small.txt") + std::chrono::seconds(1));
       },
       "'small.txt' was modified at 1700000001"},
  };
  for (const TChange &change : changes) {
    SCOPED_TRACE(change.Name);
    TTempDir work("ostrail-verify-change");
    const fs::path folder = CopyOfFolder(work);
    change.Apply(folder);
    const TVerifyReport report = VerifyImage((*FDir / "good.iso").string(), folder.string());
    const std::string problems = AllProblems(report);
    EXPECT_NE(problems.find(change.Expected), std::string::npos) << problems;
  }
}

TEST_F(TImageVerifierTest, DifferencesAreListedUpToTheCapThenCounted)
{
  TTempDir work("ostrail-verify-many");
  for (int i = 0; i < 30; ++i)
    work.WriteFile("movie/extra" + std::to_string(i), "x");
  TVerifyOptions options;
  options.MaxListed = 5;
  const TVerifyReport report = VerifyImage((*FDir / "good.iso").string(), (work.Path() / "movie").string(), options);
  EXPECT_EQ(report.Problems().size(), 5u);
  EXPECT_GT(report.ProblemCount(), 30u);
  EXPECT_NE(report.Summary("x.iso").find("more"), std::string::npos);
}

TEST_F(TImageVerifierTest, UnopenableImageOrFolderIsAnErrorNotAReport)
{
  EXPECT_THROW(VerifyImage((FWork.Path() / "none.iso").string(), (*FDir / "movie").string()), EVerifyError);
  EXPECT_THROW(VerifyImage((*FDir / "good.iso").string(), (FWork.Path() / "none").string()), EVerifyError);
  const fs::path fifo = FWork.MakeFifo("fifo.iso");
  EXPECT_THROW(VerifyImage(fifo.string(), (*FDir / "movie").string()), EVerifyError);
}

// Random damage anywhere in the descriptors: a report, never a crash or a hang.
TEST_F(TImageVerifierTest, RandomDamageNeverCrashes)
{
  TTempDir work("ostrail-verify-fuzz");
  work.WriteFile("movie/a/b/c.txt", "c");
  work.WriteFile("movie/a/d.bin", PatternBytes(70000, 9));
  work.WriteFile("movie/e.txt", "e");
  auto image = CreateUdfFileSystemImage(TImageIdentity{1700000000, 1});
  image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  image->SetFileSystemsToCreate(FsiFileSystemUDF);
  image->SetUDFRevision(UdfRevision250);
  image->Root()->AddTree((work.Path() / "movie").string(), false);
  auto stream = image->CreateResultImage()->ImageStream();
  const fs::path good = work.Path() / "good.iso";
  WriteImageFile(*stream, good, false);
  const std::string bytes = ReadRange(good, 0, HeadSize);
  std::mt19937 random(7);
  int failed = 0;
  for (int round = 0; round < 150; ++round) {
    std::string damaged = bytes;
    for (int i = 0; i < 8; ++i) {
      // The descriptor sectors: volume structures and the metadata area.
      const std::size_t sector = std::uniform_int_distribution<std::size_t>(0, 400)(random);
      const std::size_t at = sector * 2048 + std::uniform_int_distribution<std::size_t>(0, 255)(random);
      if (at < damaged.size())
        damaged[at] = static_cast<char>(random());
    }
    const fs::path path = work.Path() / "damaged.iso";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    try {
      failed += VerifyImage(path.string(), (work.Path() / "movie").string()).Passed() ? 0 : 1;
    } catch (const EVerifyError &) {
      ++failed;
    }
  }
  EXPECT_GT(failed, 0);
}

} // namespace
