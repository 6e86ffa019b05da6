// SPDX-License-Identifier: GPL-3.0-or-later
// The batch through the real image builder and UDF writer, read back with libudfread.

#include "BatchTestDoubles.h"
#include "batch/BDMVStructure.h"
#include "batch/Batch.h"
#include "batch/JobRow.h"
#include "batch/MemoryJobGrid.h"
#include "batch/NativePath.h"
#include "support/ImageReaders.h"
#include "support/ReadOnlyBind.h"
#include "support/TempDir.h"
#include "verify/ImageCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <udfread/udfread.h>
#include <unistd.h>

using namespace JobRow;
namespace fs = std::filesystem;

namespace {

// A disc title document holding ATitle, written as BDMV/META/DL/bdmt_*.xml so that the disc label
// can come from the movie.
std::string Meta(const std::string &ATitle)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<disclib xmlns:di=\"urn:BDA:bdmv;discinfo\"><di:discinfo>"
         "<di:title><di:name>" +
         ATitle + "</di:name></di:title></di:discinfo></disclib>\n";
}

// Source packets whose first header byte is AFlags in each aligned unit.
std::string Stream(unsigned char AFlags)
{
  // Four aligned units of 6144 bytes, each 32 source packets of 192 bytes. Byte 4 of each packet,
  // just after the 4-byte header, is the transport stream sync byte 0x47. The first byte of each
  // unit, for example byte 12288 for unit 2, carries AFlags. With 0xC0 in those bits the batch
  // warns that the stream is encrypted.
  std::string bytes(4 * 6144, '\0');
  for (std::size_t packet = 0; packet < bytes.size() / 192; ++packet)
    bytes[packet * 192 + 4] = 0x47;
  for (std::size_t unit = 0; unit < 4; ++unit)
    bytes[unit * 6144] = static_cast<char>(AFlags);
  return bytes;
}

// Members are built in declaration order, so FGrid and FFrontEnd exist before FBatch takes them.
// CreateIsoBuilder is the real image builder.
class BatchEndToEndTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }

  TTempDir FDir{"ostrail-batch-e2e"};
  TMemoryJobGrid FGrid;
  TTestFrontEnd FFrontEnd;
  TBatch FBatch{FGrid, FFrontEnd, CreateIsoBuilder};
};

TEST_F(BatchEndToEndTest, TwoNestedMoviesBecomeTwoCompleteImages)
{
  // 3 MiB + 17 bytes is 1536 sectors of 2048 bytes plus 17, so the last sector is only partly
  // used. The doubled space in "Film  One" and the two trailing spaces on FISOPath are expected to
  // disappear from the image path.
  FDir.WriteFile("shelf/Film  One/BDMV/STREAM/00000.m2ts", PatternBytes(3 * 1024 * 1024 + 17, 1));
  FDir.WriteFile("shelf/Film  One/BDMV/index.bdmv", PatternBytes(120, 2));
  FDir.WriteFile("shelf/box/set/Film Two/BDMV/PLAYLIST/00001.mpls", PatternBytes(4000, 3));
  FDir.WriteFile("shelf/box/set/Film Two/CERTIFICATE/id.bdmv", PatternBytes(92, 4));
  FFrontEnd.FISOPath = Path("images") + QStringLiteral("  ");
  FFrontEnd.FForceBDMVFolder = true;
  FBatch.DropFolders({Path("shelf")});
  // Movies are found at any depth under the dropped folder: one directly in it, one three levels
  // down.
  ASSERT_EQ(FBatch.BDMVFolders().Count(), 2);

  FBatch.acStartExecute();

  // Row 1 holds the deeper Film Two and row 2 holds Film One; the images drop the doubled space.
  const std::pair<const char *, const char *> movies[] = {{"shelf/box/set/Film Two", "images/Film Two.iso"},
                                                          {"shelf/Film  One", "images/Film One.iso"}};
  for (int row = 1; row <= 2; ++row) {
    const auto &[folder, image] = movies[row - 1];
    EXPECT_EQ(FGrid.Cells(ColDone, row), DoneText) << folder;
    // With FForceBDMVFolder set, the source itself gains the missing folders before its image is
    // written.
    EXPECT_TRUE(fs::is_directory(FDir / folder / "BDMV/BACKUP/CLIPINF")) << "completed before imaging";
    EXPECT_TRUE(UdfReadMatchesSource(FDir / image, FDir / folder));
    // FVolumeNameFromMovie is not set here, and the primary volume identifier reads BDAREA.
    EXPECT_EQ(TUdfReadImage(FDir / image).VolumeId(), "BDAREA");
  }
  EXPECT_TRUE(FFrontEnd.FLog.contains(QStringLiteral("message 提示: Ostrail执行结束")));
}

TEST_F(BatchEndToEndTest, AShelfGetsDiscLabelsTheFullFolderSetAndExactlyTheTwoWarnings)
{
  FDir.WriteFile("shelf/a titled/BDMV/META/DL/bdmt_eng.xml", Meta("Sen to Chihiro no Kamikakushi Special Edition"));
  FDir.WriteFile("shelf/a titled/BDMV/STREAM/00000.m2ts", Stream(0));
  FDir.WriteFile("shelf/b untitled/BDMV/STREAM/00000.m2ts", Stream(0));
  FDir.WriteFile("shelf/c read-only/BDMV/META/DL/bdmt_jpn.xml", Meta("千と千尋の神隠し 特別版 ブルーレイ ディスク"));
  FDir.WriteFile("shelf/c read-only/BDMV/STREAM/00000.m2ts", Stream(0));
  // In the way of completion, which finds names letter case aside; the image
  // holds both.
  FDir.WriteFile("shelf/c read-only/certificate", "a file in the way");
  FDir.WriteFile("shelf/d stale/BDMV/STREAM/00000.m2ts", Stream(0));
  FDir.WriteFile("shelf/d stale/AACS/Unit_Key_RO.inf", "keys");
  FDir.WriteFile("shelf/e encrypted/BDMV/STREAM/00000.m2ts", Stream(0xC0));
  FDir.WriteFile("shelf/e encrypted/AACS/Unit_Key_RO.inf", "keys");
  // A snapshot taken before the read-only bind, compared after the run to show the source was not
  // touched.
  const TTree readOnlyBefore = ScanSourceTree(FDir / "shelf/c read-only", true);
  const TReadOnlyBind readOnly(FDir / "shelf/c read-only");
  if (!readOnly.Error().empty())
    GTEST_SKIP() << "no read-only bind mount here: " << readOnly.Error();
  FFrontEnd.FISOPath = Path("images");
  FFrontEnd.FForceBDMVFolder = true;
  // The label comes from the META/DL title when there is one, otherwise from the folder name, as
  // the table below expects.
  FFrontEnd.FVolumeNameFromMovie = true;
  // The check after writing expects the folders the image alone holds.
  FFrontEnd.FVerifyAfterWrite = true;
  FBatch.DropFolders({Path("shelf")});
  ASSERT_EQ(FBatch.BDMVFolders().Count(), 5);

  FBatch.acStartExecute();

  // The logical volume identifier holds the full label. The primary one is a 32-byte UDF dstring
  // with 30 bytes of text: 30 characters of 8 bits, or 15 of 16 bits. The Latin title is cut to
  // "Sen to Chihiro no Kamikakushi " (30 characters) and the Japanese one to its first 15.
  const struct {
    const char *Image;
    std::string Label;
    std::string Short; // the primary volume identifier, as libudfread reads it
  } images[] = {
      {"a titled", "Sen to Chihiro no Kamikakushi Special Edition", "Sen to Chihiro no Kamikakushi "},
      {"b untitled", "b untitled", "b untitled"},
      {"c read-only", "千と千尋の神隠し 特別版 ブルーレイ ディスク", "千と千尋の神隠し 特別版 ブル"},
      {"d stale", "d stale", "d stale"},
      {"e encrypted", "e encrypted", "e encrypted"},
  };
  for (const auto &image : images) {
    const fs::path path = FDir / "images" / (std::string(image.Image) + ".iso");
    ASSERT_TRUE(fs::is_regular_file(path)) << image.Image;
    const TUdfReadImage reader(path);
    EXPECT_EQ(reader.VolumeId(), image.Short) << image.Image;
    EXPECT_EQ(RunUdfInfo(path).Field("lvid"), image.Label) << image.Image;
    const TTree tree = reader.Tree();
    for (const char *folder : BDMVSubFolders) {
      // Image tree keys carry no leading separator, so folder + 1 skips it.
      const auto found = tree.find(std::string(folder + 1));
      EXPECT_TRUE(found != tree.end() && found->second.IsDir) << image.Image << " lacks " << folder;
    }
  }
  // The read-only source cannot be completed, so its image gains the folders while the source
  // stays as it was, and the file "certificate" is kept beside the CERTIFICATE folder.
  EXPECT_TRUE(ScanSourceTree(FDir / "shelf/c read-only", true) == readOnlyBefore) << "the read-only source changed";
  EXPECT_FALSE(TUdfReadImage(FDir / "images/c read-only.iso").Tree().at("certificate").IsDir);

  // Each warning is numbered by its row: 4 is the stale AACS folder and 5 the encrypted stream.
  // The clean movies and the read-only one give none.
  QStringList warnings = FFrontEnd.FLog.filter(QStringLiteral("warning "));
  ASSERT_EQ(warnings.size(), 2) << warnings.join(u'\n').toStdString();
  EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("warning 4: folder 'AACS' is present"))) << warnings[0].toStdString();
  EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("warning 5: stream 'BDMV/STREAM/00000.m2ts' is encrypted")))
      << warnings[1].toStdString();
  // The closing message repeats each warning under the end notice, one line per movie, prefixed
  // with that movie's folder.
  const QStringList message = FFrontEnd.FLog.filter(QStringLiteral("message ")).value(0).split(u'\n');
  ASSERT_EQ(message.size(), 3) << message.join(u'\n').toStdString();
  EXPECT_EQ(message[0], QStringLiteral("message 提示: Ostrail执行结束"));
  EXPECT_TRUE(message[1].startsWith(Path("shelf/d stale") + QStringLiteral(": folder 'AACS'")));
  EXPECT_TRUE(message[2].startsWith(Path("shelf/e encrypted") + QStringLiteral(": stream ")));
}

TEST_F(BatchEndToEndTest, AMovieDeletedAfterListingFailsWithTheBuilderError)
{
  FDir.WriteFile("shelf/a/BDMV/index.bdmv", "index");
  FDir.WriteFile("shelf/b/BDMV/index.bdmv", "index");
  FFrontEnd.FISOPath = Path("images");
  FFrontEnd.FForceBDMVFolder = true;
  FBatch.DropFolders({Path("shelf")});
  // The folder is removed after listing, so the grid still holds the movie when the run reaches
  // it.
  fs::remove_all(FDir / "shelf/b");

  try {
    FBatch.acStartExecute();
    FAIL() << "the run ignored a missing movie";
  } catch (const std::exception &AError) {
    // The builder's error reaches the caller and names the missing folder. Row 1, done before it,
    // keeps its finished image.
    EXPECT_NE(std::string(AError.what()).find((FDir / "shelf/b").string()), std::string::npos) << AError.what();
  }

  EXPECT_EQ(FGrid.Cells(ColDone, 1), DoneText);
  EXPECT_TRUE(fs::is_regular_file(FDir / "images/a.iso"));
  EXPECT_FALSE(fs::exists(FDir / "shelf/b"));
  EXPECT_FALSE(fs::exists(FDir / "images/b.iso"));
}

// Flips one byte of the body of AFile inside the image at AImage.
void DamageFileBody(const std::string &AImage, const char *AFile)
{
  // libudfread gives the image sector of the file's block 1. Adding 100 makes the damaged byte
  // 2048 + 100 = 2148 of the file, the offset the failure message must name. XOR with 0x21 always
  // changes the byte.
  udfread *udf = udfread_init();
  ASSERT_GE(udfread_open(udf, AImage.c_str()), 0);
  UDFFILE *file = udfread_file_open(udf, AFile);
  ASSERT_NE(file, nullptr);
  const off_t offset = static_cast<off_t>(udfread_file_lba(file, 1)) * 2048 + 100;
  udfread_file_close(file);
  udfread_close(udf);
  const int fd = open(AImage.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
  byte = static_cast<char>(byte ^ 0x21);
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
  fsync(fd);
  close(fd);
}

// Three movies with verification and keep-going on; the second image is damaged inside the check
// hook, after writing and before the real check reads it.
TEST_F(BatchEndToEndTest, VerifiedRunFailsOnlyTheImageDamagedBeforeItsCheck)
{
  for (const char *movie : {"a", "b", "c"})
    FDir.WriteFile(std::string("shelf/") + movie + "/BDMV/STREAM/00000.m2ts", PatternBytes(200 * 1024, 5));
  // An earlier image of the second movie, which a failed check must keep.
  FDir.WriteFile("images/b.iso", "");
  FFrontEnd.FISOPath = Path("images");
  FFrontEnd.FVerifyAfterWrite = true;
  // With keep-going on, the failed second row does not stop the third.
  FBatch.SetKeepGoing(true);
  int checks = 0;
  FBatch.SetImageCheck([&checks](const TImageCheckRequest &ARequest, const TImageCheckProgress &AProgress) {
    // checks counts every call, so only the second image is damaged before VerifyingImageCheck
    // runs on it.
    if (++checks == 2)
      DamageFileBody(ARequest.Image, "/BDMV/STREAM/00000.m2ts");
    VerifyingImageCheck()(ARequest, AProgress);
  });
  // The done cell as the window would paint it at every pump.
  QStringList shown;
  // Each new row-and-cell pair is recorded once, in the order the pumps first show it.
  FFrontEnd.FOnProcessEvents = [&] {
    for (int row = 1; row <= 3; ++row)
      if (const QString entry = QString::number(row) + " " + FGrid.Cells(ColDone, row); !shown.contains(entry))
        shown.append(entry);
  };
  FBatch.DropFolders({Path("shelf")});
  ASSERT_EQ(FBatch.BDMVFolders().Count(), 3);

  FBatch.acStartExecute();

  EXPECT_EQ(checks, 3);
  EXPECT_EQ(FGrid.Cells(ColDone, 1), DoneText);
  EXPECT_NE(FGrid.Cells(ColDone, 2), DoneText);
  EXPECT_EQ(FGrid.Cells(ColDone, 3), DoneText);
  // FailureOf(1) is the failure logged for row 2, as the log line at the end confirms.
  const std::string failure = FBatch.FailureOf(1).toStdString();
  EXPECT_NE(failure.find("b.iso"), std::string::npos) << failure;
  EXPECT_NE(failure.find("'BDMV/STREAM/00000.m2ts': bytes differ from byte 2148 on"), std::string::npos) << failure;
  // The empty b.iso written before the run is still there, so a failed check does not replace an
  // earlier image, and no hidden temporary is left beside it.
  EXPECT_EQ(ReadWholeFile(FDir / "images/b.iso"), "") << "the earlier image was replaced";
  EXPECT_TRUE(HiddenNames(FDir / "images").empty()) << "a temporary image was left behind";
  EXPECT_TRUE(UdfReadMatchesSource(FDir / "images/c.iso", FDir / "shelf/c"));
  // The row counts the check and is marked done only after it.
  const qsizetype checked = shown.indexOf(QStringLiteral("1 校验99%"));
  EXPECT_GE(checked, 0) << shown.join(" | ").toStdString();
  EXPECT_GT(shown.indexOf(QStringLiteral("1 100%")), checked) << shown.join(" | ").toStdString();
  EXPECT_TRUE(FFrontEnd.FLog.contains(QStringLiteral("failure 2: ") + FBatch.FailureOf(1)));
}

} // namespace
