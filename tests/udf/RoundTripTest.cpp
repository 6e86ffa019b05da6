// SPDX-License-Identifier: GPL-3.0-or-later
// Images of fixture folders, read back with libudfread and 7-Zip (and
// udfinfo for volume facts); both readers must see exactly the source tree.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"
#include "udf/FileSystemImage.h"
#include "udf/UdfError.h"

namespace fs = std::filesystem;

namespace {

constexpr TImageIdentity FixedIdentity{1700000000, 0x0123456789ABCDEFull};
constexpr const char *VolumeName = "BDAREA";
// Longest run of bytes one extent of a file may describe.
constexpr std::int64_t ExtentLimit = 0x3FFFF800;

std::string Repeat(const std::string &AUnit, int ACount) {
  std::string Text;
  for (int I = 0; I < ACount; ++I)
    Text += AUnit;
  return Text;
}

std::shared_ptr<IFileSystemImage> NewImage(int ARevision) {
  auto Image = CreateUdfFileSystemImage(FixedIdentity);
  Image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  Image->SetFileSystemsToCreate(FsiFileSystemUDF);
  Image->SetVolumeName(VolumeName);
  Image->SetUDFRevision(ARevision);
  return Image;
}

// Builds the image of ASource and writes it to AImage.
void BuildImageFile(const fs::path &ASource, int ARevision, const fs::path &AImage, bool ASparse,
                    bool AIncludeBase = false) {
  auto Image = NewImage(ARevision);
  Image->Root()->AddTree(ASource.string(), AIncludeBase);
  auto Stream = Image->CreateResultImage()->ImageStream();
  const std::int64_t Size = WriteImageFile(*Stream, AImage, ASparse);
  EXPECT_EQ(Size % 2048, 0) << "image size " << Size << " is not a whole number of sectors";
}

// Sets a different modification time on every entry below ARoot, from 1980
// to 2100 and with sub-second parts, so that a writer that drops, rounds or
// narrows times to 32 bits shows up.
void SpreadModificationTimes(const TTempDir &ADir, const std::string &ARoot) {
  static const std::int64_t Seconds[] = {315532800, 1000000000, 1234567890, 1700000000,
                                         2147483647LL + 86400, 4102444800, 951782400};
  static const long Nanoseconds[] = {0, 999999999, 500000000, 1000, 0, 1, 999000000};
  std::size_t Index = 0;
  for (const auto &[Path, Entry] : ScanSourceTree(ADir / ARoot, false)) {
    const std::size_t Pick = Index++ % std::size(Seconds);
    ADir.SetMTime(ARoot + "/" + Path, Seconds[Pick] + static_cast<std::int64_t>(Index) * 7, Nanoseconds[Pick]);
  }
}

// Changes TZ for the scope, so a writer that stores local time without the
// matching offset produces times 7-Zip reads as shifted.
class TTimeZoneScope {
public:
  explicit TTimeZoneScope(const char *AZone) {
    if (const char *Old = std::getenv("TZ"))
      FOld = Old;
    ::setenv("TZ", AZone, 1);
    ::tzset();
  }
  ~TTimeZoneScope() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

private:
  std::optional<std::string> FOld;
};

std::string RevisionName(const ::testing::TestParamInfo<int> &AInfo) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "Udf%x", AInfo.param);
  return Text;
}

class TRoundTrip : public ::testing::TestWithParam<int> {
protected:
  TTempDir FWork{"ostrail-udf-roundtrip"};

  fs::path Source() const { return FWork / "src"; }
  fs::path ImagePath() const { return FWork / "image.udf"; }

  // The checks every small tree gets: libudfread tree, sizes and bytes;
  // 7-Zip listing (tree, sizes, times) and extraction (tree, bytes, times).
  void ExpectReadersSeeSource() {
    EXPECT_TRUE(UdfReadMatchesSource(ImagePath(), Source()));
    EXPECT_TRUE(SevenZipListMatchesSource(ImagePath(), Source()));
    EXPECT_TRUE(SevenZipExtractMatchesSource(ImagePath(), Source(), FWork / "extracted"));
    TUdfReadImage Image(ImagePath());
    EXPECT_EQ(Image.VolumeId(), VolumeName);
    ExpectUdfinfoCounts();
  }

  // udfinfo reads the counts the integrity descriptor keeps; the root
  // folder counts as a folder.
  void ExpectUdfinfoCounts() {
    const TUdfInfo Info = RunUdfInfo(ImagePath());
    ASSERT_EQ(Info.Process.ExitCode, 0) << Info.Process.Describe({"udfinfo", ImagePath().string()});
    EXPECT_EQ(Info.Process.Err, "") << "udfinfo complained";
    EXPECT_EQ(Info.Field("udfrev"), RevisionText(GetParam()));
    EXPECT_EQ(Info.Field("integrity"), "closed");
    int Files = 0, Dirs = 1;
    for (const auto &[Path, Entry] : ScanSourceTree(Source(), false))
      ++(Entry.IsDir ? Dirs : Files);
    EXPECT_EQ(Info.Field("numfiles"), std::to_string(Files));
    EXPECT_EQ(Info.Field("numdirs"), std::to_string(Dirs));
  }
};

TEST_P(TRoundTrip, BlurayLayoutNamesSizesAndTimes) {
  const std::string S = "src/";
  // A Blu-ray folder as authoring tools leave it, with empty folders kept.
  FWork.WriteFile(S + "BDMV/index.bdmv", PatternBytes(278, 1));
  FWork.WriteFile(S + "BDMV/MovieObject.bdmv", PatternBytes(2049, 2));
  FWork.WriteFile(S + "BDMV/PLAYLIST/00000.mpls", PatternBytes(3210, 3));
  FWork.WriteFile(S + "BDMV/PLAYLIST/00001.mpls", PatternBytes(190, 4));
  FWork.WriteFile(S + "BDMV/CLIPINF/00000.clpi", PatternBytes(6144 + 5, 5));
  FWork.WriteFile(S + "BDMV/STREAM/00000.m2ts", PatternBytes(6144 * 40 + 192, 6));
  FWork.WriteFile(S + "BDMV/STREAM/00001.m2ts", PatternBytes(6144, 7));
  FWork.WriteFile(S + "BDMV/META/DL/bdmt_eng.xml", "<?xml version=\"1.0\"?><disclib/>\n");
  FWork.MakeDir(S + "BDMV/AUXDATA");
  FWork.MakeDir(S + "BDMV/BDJO");
  FWork.MakeDir(S + "BDMV/JAR");
  FWork.WriteFile(S + "BDMV/BACKUP/index.bdmv", PatternBytes(278, 1));
  FWork.WriteFile(S + "BDMV/BACKUP/MovieObject.bdmv", PatternBytes(2049, 2));
  FWork.WriteFile(S + "BDMV/BACKUP/PLAYLIST/00000.mpls", PatternBytes(3210, 3));
  FWork.WriteFile(S + "BDMV/BACKUP/CLIPINF/00000.clpi", PatternBytes(6144 + 5, 5));
  FWork.MakeDir(S + "BDMV/BACKUP/BDJO");
  FWork.WriteFile(S + "CERTIFICATE/id.bdmv", PatternBytes(92, 8));
  FWork.WriteFile(S + "CERTIFICATE/BACKUP/id.bdmv", PatternBytes(92, 8));

  // Sizes around the sector size, the 64 KiB read block and the size from
  // which bodies are aligned to 4096 bytes (so some need a padding sector).
  int Seed = 100;
  for (const std::int64_t Size : {0, 1, 2047, 2048, 2049, 4095, 4096, 65535, 65536, 65537, 262143, 262144, 262145,
                                  266241, 1048577})
    FWork.WriteFile(S + "sizes/size-" + std::to_string(Size), PatternBytes(static_cast<std::size_t>(Size), Seed++));

  FWork.WriteFile(S + ".hidden-file", "dot file at the root");
  FWork.WriteFile(S + ".hidden-dir/.inner", "hidden in hidden");
  FWork.WriteFile(S + ".hidden-dir/visible", PatternBytes(3000, 9));
  FWork.MakeDir(S + ".hidden-empty-dir");
  FWork.MakeDir(S + "empty-dir");
  FWork.MakeDir(S + "nested-empty/a/b/c");
  FWork.WriteFile(S + "only-empty-file/empty", "");
  FWork.WriteFile(S + "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/leaf.bin", PatternBytes(5000, 10));
  FWork.WriteFile(S + "d1/d2/d3/.deep-hidden", "x");

  // Names: 8-bit (Latin-1) and 16-bit identifiers, the longest of each that
  // fits, and names that differ only in case.
  const std::vector<std::string> Names = {
      "é",
      "Ünïcödé ÿ Latin-1.txt",
      "Āfter Latin-1",
      "日本語のファイル.txt",
      "한국어",
      "Привет мир.txt",
      "Ελληνικά",
      "עברית",
      "العربية",
      "mixed é 日本 ж",
      "README",
      "readme",
      "with space & (parens) [brackets] {braces} #hash %pct +plus ,comma ;semi =eq @at ~tilde 'quote",
      "name.with.many.dots.",
      Repeat("a", 254),
      Repeat("ж", 127),
  };
  for (std::size_t I = 0; I < Names.size(); ++I)
    FWork.WriteFile(S + "names/" + Names[I], PatternBytes(I * 37, 200 + I));
  FWork.WriteFile(S + "names/中文目录/文件.txt", PatternBytes(4097, 11));
  FWork.WriteFile(S + "names/" + Repeat("D", 254) + "/" + Repeat("ё", 127), PatternBytes(2500, 12));
  FWork.WriteFile(S + "names/" + Repeat("Я", 127) + "/inner.txt", "in a long Cyrillic folder");

  SpreadModificationTimes(FWork, "src");
  {
    TTimeZoneScope Zone("OST-5:45");
    BuildImageFile(Source(), GetParam(), ImagePath(), false);
  }
  ExpectReadersSeeSource();
}

TEST_P(TRoundTrip, FolderWithThreeThousandEntries) {
  // Long names make the folder's directory span well over a hundred sectors.
  const std::string Padding = Repeat("-padding", 8);
  for (int I = 0; I < 3000; ++I) {
    char Name[32];
    std::snprintf(Name, sizeof(Name), "entry-%04d", I);
    const std::string Path = std::string("src/many/") + Name + Padding;
    if (I % 500 == 7)
      FWork.WriteFile(Path + "/inside.txt", Name);
    else
      FWork.WriteFile(Path, PatternBytes(static_cast<std::size_t>(I % 7 == 0 ? 0 : I), I));
  }
  FWork.WriteFile("src/after-many.txt", "sorted after the big folder");
  SpreadModificationTimes(FWork, "src");
  BuildImageFile(Source(), GetParam(), ImagePath(), false);
  ExpectReadersSeeSource();
}

// Random bytes at the start, the end and both sides of every point where one
// extent hands over to the next, so a misplaced extent shows up as a
// mismatch instead of zeros matching zeros.
std::vector<TBytePatch> BoundaryPatches(std::int64_t ASize, std::uint64_t ASeed) {
  constexpr std::int64_t Span = 4096;
  std::vector<TBytePatch> Patches;
  Patches.push_back({0, PatternBytes(Span, ASeed)});
  for (std::int64_t Boundary = ExtentLimit; Boundary < ASize; Boundary += ExtentLimit) {
    const std::int64_t Start = Boundary - Span;
    const std::int64_t End = std::min(Boundary + Span, ASize);
    Patches.push_back({Start, PatternBytes(static_cast<std::size_t>(End - Start), ASeed + Boundary)});
  }
  Patches.push_back({ASize - 777, PatternBytes(777, ASeed + 1)});
  return Patches;
}

TEST_P(TRoundTrip, FilesOverOneAndFourGiB) {
  struct THuge {
    std::string Name;
    std::int64_t Size;
  };
  const std::vector<THuge> Huge = {
      {"huge/over-1GiB.bin", ExtentLimit + 12345},
      {"huge/exactly-one-extent.bin", ExtentLimit},
      {"huge/over-4GiB.bin", (std::int64_t{4} << 30) + 777},
  };
  std::uint64_t Seed = 1;
  for (const THuge &File : Huge)
    FWork.WriteSparseFile("src/" + File.Name, File.Size, BoundaryPatches(File.Size, Seed++ << 40));
  // Laid out after the huge files, so its position is past 4 GiB.
  FWork.WriteFile("src/zz-after/tail.bin", PatternBytes(70001, 77));
  FWork.WriteFile("src/aa-before.txt", "before");
  SpreadModificationTimes(FWork, "src");

  BuildImageFile(Source(), GetParam(), ImagePath(), true);
  ExpectUdfinfoCounts();
  EXPECT_TRUE(UdfReadMatchesSource(ImagePath(), Source()));
  EXPECT_TRUE(SevenZipListMatchesSource(ImagePath(), Source()));
  // Streamed instead of extracted: 6 GiB of extracted copies would cost disk and time.
  for (const THuge &File : Huge)
    EXPECT_TRUE(SevenZipStreamMatchesSource(ImagePath(), File.Name, FWork / ("src/" + File.Name)));
  EXPECT_TRUE(SevenZipStreamMatchesSource(ImagePath(), "zz-after/tail.bin", FWork / "src/zz-after/tail.bin"));
}

TEST_P(TRoundTrip, SymlinksAreFollowed) {
  FWork.WriteFile("outside/target.bin", PatternBytes(5000, 31));
  FWork.WriteFile("outside/dir/inner.txt", "reached through a link");
  FWork.WriteFile("outside/dir/sub/deeper.bin", PatternBytes(2048, 32));
  FWork.WriteFile("src/plain.txt", "plain");
  FWork.MakeSymlink("src/link-file", (FWork / "outside/target.bin").string());
  FWork.MakeSymlink("src/link-dir", "../outside/dir");
  // The same folder twice is no cycle and must appear twice.
  FWork.MakeSymlink("src/link-dir-again", (FWork / "outside/dir").string());
  FWork.MakeSymlink("src/sub/link-to-plain", "../plain.txt");
  FWork.MakeSymlink("src/link-to-link", "link-file");
  SpreadModificationTimes(FWork, "outside");
  SpreadModificationTimes(FWork, "src");

  BuildImageFile(Source(), GetParam(), ImagePath(), false);
  ExpectReadersSeeSource();
  TUdfReadImage Image(ImagePath());
  const TTree Tree = Image.Tree();
  ASSERT_TRUE(Tree.contains("link-dir/sub/deeper.bin"));
  EXPECT_TRUE(Tree.at("link-dir").IsDir);
  EXPECT_EQ(Tree.at("link-file").Size, 5000);
}

TEST_P(TRoundTrip, FifosSocketsAndDevicesAreSkipped) {
  FWork.WriteFile("src/data.txt", "kept");
  FWork.WriteFile("src/sub/more.txt", "kept too");
  const std::vector<fs::path> Fifos = {FWork.MakeFifo("src/pipe"), FWork.MakeFifo("src/sub/nested-pipe")};
  FWork.MakeSocket("src/sock");
  // /dev/null's numbers: harmless if opened, so a writer that takes it for a
  // file shows up as an extra entry rather than a hang.
  const fs::path Device = FWork / "src/null-device";
  const bool HaveDevice = ::mknod(Device.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

  auto Work = std::async(std::launch::async, [&] { BuildImageFile(Source(), GetParam(), ImagePath(), false); });
  if (Work.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "building the image blocks, presumably opening or reading a FIFO";
    // Opening the other end lets a blocked open/read of a FIFO return.
    while (Work.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      for (const fs::path &Fifo : Fifos) {
        const int Fd = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (Fd >= 0)
          ::close(Fd);
      }
  }
  Work.get();
  ExpectReadersSeeSource();
  if (!HaveDevice)
    GTEST_LOG_(INFO) << "mknod not permitted here; device node case not covered";
}

TEST_P(TRoundTrip, ExcludedEntriesAndFoldersLeftEmptyByThemAreLeftOut) {
  FWork.WriteFile("src/BDMV/index.bdmv", PatternBytes(300, 51));
  FWork.WriteFile("src/self.iso", PatternBytes(9000, 52));
  FWork.MakeSymlink("src/link-to-self", "self.iso"); // the same file by another name
  FWork.WriteFile("src/iso/deeper/A.iso", PatternBytes(7000, 53));
  FWork.WriteFile("src/mixed/B.iso", PatternBytes(7000, 54));
  FWork.WriteFile("src/mixed/notes.txt", "stays");
  FWork.MakeDir("src/empty"); // empty of its own accord: stays
  const std::vector<std::string> Excluded = {(FWork / "src/self.iso").string(), (FWork / "src/iso/deeper/A.iso").string(),
                                             (FWork / "src/mixed/B.iso").string(), (FWork / "no-such.iso").string()};

  auto Image = NewImage(GetParam());
  Image->Root()->AddTree(Source().string(), false, Excluded);
  WriteImageFile(*Image->CreateResultImage()->ImageStream(), ImagePath(), false);

  TTree Expected = ScanSourceTree(Source(), true);
  for (const char *Gone : {"self.iso", "link-to-self", "iso", "iso/deeper", "iso/deeper/A.iso", "mixed/B.iso"})
    ASSERT_EQ(Expected.erase(Gone), 1u) << Gone;
  EXPECT_TRUE(SameTree(Expected, TUdfReadImage(ImagePath()).Tree(), "libudfread"));
  const TSevenZipListing Listing = SevenZipList(ImagePath());
  EXPECT_TRUE(Listing.Problems.empty()) << Listing.Process.Describe({"7zz", "l", ImagePath().string()});
  EXPECT_TRUE(SameTree(Expected, Listing.Tree, "7-Zip listing"));
}

TEST_P(TRoundTrip, IncludeBaseDirectoryAddsTheFolderItself) {
  FWork.WriteFile("holder/Movie Disc/BDMV/index.bdmv", PatternBytes(300, 41));
  FWork.MakeDir("holder/Movie Disc/CERTIFICATE");
  BuildImageFile(FWork / "holder/Movie Disc", GetParam(), ImagePath(), false, true);
  // The image root must hold exactly what "holder" holds.
  EXPECT_TRUE(UdfReadMatchesSource(ImagePath(), FWork / "holder"));
  EXPECT_TRUE(SevenZipListMatchesSource(ImagePath(), FWork / "holder"));
}

// Two folders merged into the image root (the second given with a trailing
// '/') and a third added under its own name: every file is read from the
// folder it came from, though the tree keeps names rather than paths.
TEST_P(TRoundTrip, MergedFoldersAndAFolderAddedByNameReadFromTheirOwnSources) {
  FWork.WriteFile("first/a.txt", "first a");
  FWork.WriteFile("first/sub/b.bin", PatternBytes(5000, 61));
  FWork.WriteFile("second/c.txt", "second c");
  FWork.WriteFile("second/deep/er/d.bin", PatternBytes(3000, 62));
  FWork.WriteFile("third/e.bin", PatternBytes(2049, 63));
  auto Image = NewImage(GetParam());
  Image->Root()->AddTree((FWork / "first").string(), false);
  Image->Root()->AddTree((FWork / "second").string() + "/", false);
  Image->Root()->AddTree((FWork / "third").string(), true);
  WriteImageFile(*Image->CreateResultImage()->ImageStream(), ImagePath(), false);
  // The tree the image must show, as links to where each part comes from.
  for (const std::string Part : {"first/a.txt", "first/sub", "second/c.txt", "second/deep", "third"})
    FWork.MakeSymlink("view/" + fs::path(Part).filename().string(), (FWork / Part).string());
  EXPECT_TRUE(UdfReadMatchesSource(ImagePath(), FWork / "view"));
  EXPECT_TRUE(SevenZipExtractMatchesSource(ImagePath(), FWork / "view", FWork / "extracted"));
}

INSTANTIATE_TEST_SUITE_P(Revisions, TRoundTrip, ::testing::Values(UdfRevision250, UdfRevision102), RevisionName);

class TRevisionSmoke : public ::testing::TestWithParam<int> {};

TEST_P(TRevisionSmoke, ReadersAndUdfinfoAgree) {
  TTempDir Work("ostrail-udf-smoke");
  Work.WriteFile("src/BDMV/index.bdmv", PatternBytes(4000, 51));
  Work.WriteFile("src/BDMV/STREAM/00000.m2ts", PatternBytes(6144 * 3, 52));
  Work.MakeDir("src/BDMV/JAR");
  Work.WriteFile("src/.hidden", "");
  Work.WriteFile("src/Привет/日本.txt", "names");
  SpreadModificationTimes(Work, "src");

  auto Image = NewImage(GetParam());
  const std::vector<int> Supported = Image->UDFRevisionsSupported();
  EXPECT_NE(std::find(Supported.begin(), Supported.end(), GetParam()), Supported.end());
  EXPECT_EQ(Image->UDFRevision(), GetParam());
  Image->Root()->AddTree((Work / "src").string(), false);
  const fs::path ImageFile = Work / "image.udf";
  WriteImageFile(*Image->CreateResultImage()->ImageStream(), ImageFile, false);

  const TUdfInfo Info = RunUdfInfo(ImageFile);
  ASSERT_EQ(Info.Process.ExitCode, 0) << Info.Process.Describe({"udfinfo", ImageFile.string()});
  EXPECT_EQ(Info.Process.Err, "") << "udfinfo complained";
  EXPECT_EQ(Info.Field("udfrev"), RevisionText(GetParam()));
  EXPECT_EQ(Info.Field("label"), VolumeName);
  EXPECT_EQ(Info.Field("integrity"), "closed");
  EXPECT_EQ(Info.Field("blocksize"), "2048");
  // Counted in the integrity descriptor: 4 files; 4 folders and the root.
  EXPECT_EQ(Info.Field("numfiles"), "4");
  EXPECT_EQ(Info.Field("numdirs"), "5");

  EXPECT_TRUE(UdfReadMatchesSource(ImageFile, Work / "src"));
  const TSevenZipListing Listing = SevenZipList(ImageFile);
  EXPECT_EQ(Listing.Process.ExitCode, 0) << Listing.Process.Describe({"7zz", "l", "-slt", ImageFile.string()});
  auto Archive = [&](const std::string &AKey) { return Listing.Archive.count(AKey) ? Listing.Archive.at(AKey) : ""; };
  EXPECT_EQ(Archive("Type"), "Udf");
  EXPECT_EQ(Archive("Version"), RevisionText(GetParam()));
  // The identity fixes the recording time and the start of the volume set id.
  EXPECT_EQ(ParseSevenZipTime(Archive("Created")), FixedIdentity.RecordingTime) << Archive("Created");
  std::string Uuid = Info.Field("uuid");
  std::transform(Uuid.begin(), Uuid.end(), Uuid.begin(), [](unsigned char C) { return std::tolower(C); });
  EXPECT_EQ(Uuid, "0123456789abcdef");
  EXPECT_TRUE(SevenZipExtractMatchesSource(ImageFile, Work / "src", Work / "extracted"));
}

INSTANTIATE_TEST_SUITE_P(AllRevisions, TRevisionSmoke,
                         ::testing::Values(UdfRevision102, UdfRevision150, UdfRevision200, UdfRevision201,
                                           UdfRevision250),
                         RevisionName);

// A tree UDF cannot hold: AddTree must refuse it, naming the entry.
struct TBadTreeCase {
  const char *Name;
  std::function<void(const TTempDir &)> Make; // builds below "src"
  std::string PathFragment;                   // the message must contain it
};

std::ostream &operator<<(std::ostream &AStream, const TBadTreeCase &ACase) { return AStream << ACase.Name; }

class TAddTreeRefuses : public ::testing::TestWithParam<TBadTreeCase> {};

TEST_P(TAddTreeRefuses, NamingThePath) {
  TTempDir Work("ostrail-udf-bad");
  Work.WriteFile("src/fine/before.txt", "a valid neighbour");
  GetParam().Make(Work);
  auto Image = NewImage(UdfRevision250);
  try {
    Image->Root()->AddTree((Work / "src").string(), false);
    FAIL() << "AddTree accepted the tree";
  } catch (const EUdfError &AError) {
    EXPECT_NE(std::string(AError.what()).find(GetParam().PathFragment), std::string::npos)
        << "message does not name '" << GetParam().PathFragment << "': " << AError.what();
  }
}

const std::string Cyrillic127 = Repeat("ж", 127);

INSTANTIATE_TEST_SUITE_P(
    Cases, TAddTreeRefuses,
    ::testing::Values(
        TBadTreeCase{"Name255Ascii", [](const TTempDir &A) { A.WriteFile("src/holder-long/" + Repeat("n", 255), "x"); },
                     "holder-long/nnnnnnnn"},
        TBadTreeCase{"Folder255Ascii",
                     [](const TTempDir &A) { A.WriteFile("src/holder-longdir/" + Repeat("f", 255) + "/x", "x"); },
                     "holder-longdir/ffffffff"},
        // 255 bytes of UTF-8, but 128 characters: too long as a 16-bit identifier.
        TBadTreeCase{"Name128WideChars",
                     [](const TTempDir &A) { A.WriteFile("src/holder-wide/" + Cyrillic127 + "x", "x"); },
                     "holder-wide/жжж"},
        TBadTreeCase{"InvalidUtf8", [](const TTempDir &A) { A.WriteFile("src/holder-utf8/bad\xff\xfe", "x"); },
                     "holder-utf8/bad"},
        TBadTreeCase{"OverlongUtf8", [](const TTempDir &A) { A.WriteFile("src/holder-overlong/ov\xc0\xaf" "er", "x"); },
                     "holder-overlong/ov"},
        TBadTreeCase{"NameBeyondTheBmp",
                     [](const TTempDir &A) { A.WriteFile("src/holder-emoji/\xF0\x9F\x8E\xAC.txt", "x"); },
                     "holder-emoji/\xF0\x9F\x8E\xAC.txt"},
        TBadTreeCase{"FolderBeyondTheBmp",
                     [](const TTempDir &A) { A.WriteFile("src/holder-emoji-dir/\xF0\x9F\x8E\xAC/x", "x"); },
                     "holder-emoji-dir/\xF0\x9F\x8E\xAC"},
        TBadTreeCase{"EncodedSurrogate",
                     [](const TTempDir &A) { A.WriteFile("src/holder-surrogate/su\xed\xa0\x80rr", "x"); },
                     "holder-surrogate/su"},
        TBadTreeCase{"DanglingSymlink",
                     [](const TTempDir &A) { A.MakeSymlink("src/holder-dangling/gone", "no-such-target"); },
                     "holder-dangling/gone"},
        TBadTreeCase{"SelfSymlink", [](const TTempDir &A) { A.MakeSymlink("src/holder-self/me", "me"); },
                     "holder-self/me"},
        TBadTreeCase{"SymlinkCycleToParent", [](const TTempDir &A) { A.MakeSymlink("src/loop/back", ".."); },
                     "loop/back"},
        TBadTreeCase{"SymlinkCycleToRoot",
                     [](const TTempDir &A) { A.MakeSymlink("src/deep/er/to-root", (A / "src").string()); },
                     "deep/er/to-root"}),
    [](const ::testing::TestParamInfo<TBadTreeCase> &AInfo) { return std::string(AInfo.param.Name); });

// Runs AddTree on ASource as an unprivileged user: root reads chmod 000 files
// anyway, so only a process without that privilege shows whether the writer
// checks readability. Returns "ok", "EUdfError: <message>" or the failure.
std::string AddTreeOutcomeUnprivileged(const fs::path &ASource) {
  return RunUnprivileged([&]() -> std::string {
    try {
      NewImage(UdfRevision250)->Root()->AddTree(ASource.string(), false);
      return "ok";
    } catch (const EUdfError &AError) {
      return std::string("EUdfError: ") + AError.what();
    } catch (const std::exception &AError) {
      return std::string("other exception: ") + AError.what();
    }
  });
}

struct TUnreadableCase {
  const char *Name;
  const char *Make; // "file" or "folder"
};

std::ostream &operator<<(std::ostream &AStream, const TUnreadableCase &ACase) { return AStream << ACase.Name; }

class TAddTreeRefusesUnreadable : public ::testing::TestWithParam<TUnreadableCase> {};

TEST_P(TAddTreeRefusesUnreadable, NamingThePath) {
  TTempDir Work("ostrail-udf-perm");
  // The unprivileged child has to reach everything but the one entry.
  fs::permissions(Work.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  Work.WriteFile("src/fine.txt", "readable");
  fs::path Secret;
  if (std::string(GetParam().Make) == "file")
    Secret = Work.WriteFile("src/holder-perm/secret", "cannot read me");
  else
    Secret = Work.WriteFile("src/holder-perm/secret/inside.txt", "behind a closed folder").parent_path();
  fs::permissions(Secret, fs::perms::none);

  const std::string Outcome = AddTreeOutcomeUnprivileged(Work / "src");
  if (Outcome.rfind("skip:", 0) == 0)
    GTEST_SKIP() << Outcome;
  ASSERT_EQ(Outcome.rfind("EUdfError: ", 0), 0u) << Outcome;
  EXPECT_NE(Outcome.find("holder-perm/secret"), std::string::npos) << Outcome;
}

INSTANTIATE_TEST_SUITE_P(Cases, TAddTreeRefusesUnreadable,
                         ::testing::Values(TUnreadableCase{"File", "file"}, TUnreadableCase{"Folder", "folder"}),
                         [](const ::testing::TestParamInfo<TUnreadableCase> &AInfo) {
                           return std::string(AInfo.param.Name);
                         });

// A file that changes size between AddTree and reading the image would give
// an image whose directory lies about it; reading must fail instead.
struct TChangedSourceCase {
  const char *Name;
  std::int64_t NewSize;
};

std::ostream &operator<<(std::ostream &AStream, const TChangedSourceCase &ACase) { return AStream << ACase.Name; }

class TStreamRefusesChangedSource : public ::testing::TestWithParam<TChangedSourceCase> {};

TEST_P(TStreamRefusesChangedSource, NamingTheFile) {
  TTempDir Work("ostrail-udf-changed");
  Work.WriteFile("src/a-first.bin", PatternBytes(100000, 61));
  const fs::path Victim = Work.WriteFile("src/sub/victim.bin", PatternBytes(300000, 62));
  Work.WriteFile("src/z-last.bin", PatternBytes(100000, 63));

  auto Image = NewImage(UdfRevision250);
  Image->Root()->AddTree((Work / "src").string(), false);
  auto Stream = Image->CreateResultImage()->ImageStream();
  fs::resize_file(Victim, static_cast<std::uintmax_t>(GetParam().NewSize));
  try {
    WriteImageFile(*Stream, Work / "image.udf", false);
    FAIL() << "the whole image was read although victim.bin now has " << GetParam().NewSize << " bytes";
  } catch (const EUdfError &AError) {
    EXPECT_NE(std::string(AError.what()).find("victim.bin"), std::string::npos) << AError.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TStreamRefusesChangedSource,
                         ::testing::Values(TChangedSourceCase{"Shorter", 1000}, TChangedSourceCase{"Empty", 0},
                                           TChangedSourceCase{"Longer", 300001}),
                         [](const ::testing::TestParamInfo<TChangedSourceCase> &AInfo) {
                           return std::string(AInfo.param.Name);
                         });

} // namespace
