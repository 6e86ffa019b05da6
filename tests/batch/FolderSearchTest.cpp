// SPDX-License-Identifier: GPL-3.0-or-later
#include "QStringPrinter.h"
#include "batch/FolderSearch.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>
#include <vector>

namespace {

class FolderSearchTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }
  void MakeMovie(const std::string &AFolder) const { FDir.MakeDir(AFolder + "/BDMV/STREAM"); }
  QStringList Search(const std::string &ARelative)
  {
    SearchBDMVFolders(FList, Path(ARelative));
    return FList.Folders();
  }

  TTempDir FDir{"ostrail-search"};
  TBDMVFolderList FList{QLocale(QLocale::English, QLocale::UnitedStates)};
};

TEST_F(FolderSearchTest, FindsMoviesAtAnyDepthAndSortsThemIgnoringCase)
{
  MakeMovie("root/Zeta");
  MakeMovie("root/alpha");
  MakeMovie("root/shelf/deeper/still/Mid");
  FDir.WriteFile("root/shelf/notes.txt", "no movie");
  FDir.MakeFifo("root/shelf/pipe"); // must be passed over, not opened

  Search("root/");
  FList.Sort();

  // A code-point sort would put "Zeta" first.
  EXPECT_EQ(FList.Folders(), (QStringList{Path("root/alpha"), Path("root/shelf/deeper/still/Mid"),
                                          Path("root/Zeta")}));
}

TEST_F(FolderSearchTest, AMovieFolderItselfIsListedWithoutTrailingSeparatorButItsBDMVFolderIsNot)
{
  MakeMovie("film");
  EXPECT_EQ(Search("film/"), QStringList{Path("film")});
  FList.Clear();
  EXPECT_TRUE(Search("film/BDMV").isEmpty());
}

TEST_F(FolderSearchTest, EntriesAreWalkedInCaseBlindOrderAndTheSearchStopsAtBDMV)
{
  // Created in an order unlike the walk's, so neither creation order nor
  // any file system's listing order can pass for it.
  MakeMovie("film");
  for (const char *extra : {"zeta", "N1", "c", "Bravo", "bdmv2", "a", "_x", "Bb"})
    MakeMovie(std::string("film/") + extra);
  MakeMovie("film/BDMV/inner"); // movies inside BDMV are never looked for

  // Upper-cased: "A" < "BB" < "BDMV" < "BDMV2" < "BRAVO" < "C" < "N1" < "ZETA" < "_X".
  EXPECT_EQ(Search("film"), (QStringList{Path("film/a"), Path("film/Bb"), Path("film")}));
}

TEST_F(FolderSearchTest, TheSameTreeGivesTheSameListWhateverTheListingOrder)
{
  // "A: BDMV N1": N1 comes after BDMV, so A is the movie and N1 is never
  // searched, on every file system. Names that differ in case only follow
  // byte order.
  MakeMovie("root/A");
  MakeMovie("root/A/N1");
  MakeMovie("root/A/0first");
  MakeMovie("root/mixed/Zulu");
  MakeMovie("root/mixed/alpha");
  MakeMovie("root/mixed/ALPHA");

  EXPECT_EQ(Search("root"), (QStringList{Path("root/A/0first"), Path("root/A"), Path("root/mixed/ALPHA"),
                                         Path("root/mixed/alpha"), Path("root/mixed/Zulu")}));
}

TEST_F(FolderSearchTest, OnlyADirectoryNamedBDMVInAnyLetterCaseMarksAMovie)
{
  struct TCase {
    const char *Folder;
    bool IsMovie;
  };
  const TCase cases[] = {
      {"lower/bdmv", true},       {"mixed/Bdmv", true},  {"suffix/BDMV.old", false},
      {"trailing/BDMV ", false},  {"dotted/.BDMV", false},
  };
  for (const TCase &item : cases)
    FDir.MakeDir(std::string("cases/") + item.Folder + "/STREAM");
  FDir.WriteFile("cases/file/BDMV", "a file, not a folder");
  MakeMovie("cases/.hidden/film");

  Search("cases");

  for (const TCase &item : cases) {
    const std::string folder = item.Folder;
    const QString movie = Path("cases/" + folder.substr(0, folder.find('/')));
    EXPECT_EQ(FList.Contains(movie), item.IsMovie) << item.Folder;
  }
  EXPECT_EQ(FList.Count(), 2) << FList.Folders().join(u'\n').toStdString();
}

TEST_F(FolderSearchTest, TheSameFolderReachedInAnotherLetterCaseIsListedOnceInTheFormFoundFirst)
{
  MakeMovie("movies/Film");
  FDir.MakeSymlink("MOVIES", "movies");

  Search("movies");
  Search("MOVIES");
  Search("movies/");

  EXPECT_EQ(FList.Folders(), QStringList{Path("movies/Film")});
}

TEST_F(FolderSearchTest, DistinctFoldersThatDifferOnlyInLetterCaseAreBothListed)
{
  // On a case-sensitive file system these are two movies; merging them
  // would leave one out of the batch without a word.
  MakeMovie("movies/Film");
  MakeMovie("movies/film");

  Search("movies");

  EXPECT_EQ(FList.Count(), 2);
}

TEST_F(FolderSearchTest, LinkCyclesEndAndTheMovieBelowIsListedOnce)
{
  // One link back up: without the guard the search would list the movie
  // again on every turn of the cycle until it ran out of descriptors.
  MakeMovie("tree/a/film");
  FDir.MakeSymlink("tree/a/up", "..");

  Search("tree");

  EXPECT_EQ(FList.Folders(), QStringList{Path("tree/a/film")});
}

TEST_F(FolderSearchTest, FoldersThatCannotBeListedAddNothing)
{
  MakeMovie("root/open/film");
  MakeMovie("root/locked/film");
  FDir.WriteFile("plain-file", "x");

  EXPECT_TRUE(Search("missing").isEmpty());
  EXPECT_TRUE(Search("plain-file").isEmpty());
  SearchBDMVFolders(FList, QStringLiteral(" \t "));
  EXPECT_TRUE(FList.Folders().isEmpty());

  // The search runs as an unprivileged user, who may enter everything but
  // the locked folder.
  chmod(FDir.Path().c_str(), 0755);
  chmod((FDir / "root/locked").c_str(), 0);
  const std::string found = RunUnprivileged([this] { return Search("root").join('|').toStdString(); });
  chmod((FDir / "root/locked").c_str(), 0755);
  if (found.starts_with("skip:"))
    GTEST_SKIP() << found;
  EXPECT_EQ(found, Path("root/open/film").toStdString());
}

TEST_F(FolderSearchTest, NamesThatAreNotUtf8ComeBackAsTheSameBytes)
{
  const std::string name = "caf\xE9 \xFF";
  MakeMovie("movies/" + name);

  Search("movies");

  ASSERT_EQ(FList.Count(), 1);
  EXPECT_EQ(ToNativePath(FList.At(0)), (FDir / ("movies/" + name)).string());
}

// Records every folder the search enters; a folder entered a second time
// stops the search at once, so a search that would revisit without end
// fails fast instead of hanging.
class TEnteredFolders {
public:
  TFolderSearchControl Control()
  {
    TFolderSearchControl control;
    control.Stop = &FStop;
    control.OnFolder = [this](const QString &AFolder, qsizetype) {
      struct stat info {};
      if (stat(ToNativePath(AFolder).c_str(), &info) == 0 && !FSeen.insert({info.st_dev, info.st_ino}).second) {
        FRevisited.push_back(AFolder);
        FStop = true;
      }
      FPaths.push_back(AFolder);
    };
    return control;
  }
  bool AnyBelow(const QString &AFolder) const
  {
    for (const QString &path : FPaths)
      if (path == AFolder || path.startsWith(AFolder + u'/'))
        return true;
    return false;
  }

  std::atomic<bool> FStop = false;
  std::set<std::pair<dev_t, ino_t>> FSeen;
  QStringList FPaths;
  QStringList FRevisited;
};

TEST_F(FolderSearchTest, AFolderReachedByManyPathsIsEnteredOnce)
{
  // Two links from every level to the next: 2^24 paths lead to the movie,
  // and no link points at an ancestor.
  constexpr int Levels = 24;
  for (int level = 0; level < Levels; ++level) {
    const std::string next = "../" + std::to_string(level + 1);
    FDir.MakeDir("levels/" + std::to_string(level));
    FDir.MakeSymlink("levels/" + std::to_string(level) + "/a", next);
    FDir.MakeSymlink("levels/" + std::to_string(level) + "/b", next);
  }
  MakeMovie("levels/" + std::to_string(Levels) + "/film");
  FDir.MakeSymlink("levels/a", "0");
  FDir.MakeSymlink("levels/b", "0");
  TEnteredFolders entered;

  SearchBDMVFolders(FList, Path("levels"), entered.Control());

  EXPECT_TRUE(entered.FRevisited.isEmpty()) << entered.FRevisited.join(u'\n').toStdString();
  // Found once, by the first path in the walk's order: "0" sorts before "A".
  std::string first = "levels/0";
  for (int level = 0; level < Levels; ++level)
    first += "/a";
  EXPECT_EQ(FList.Folders(), QStringList{Path(first + "/film")});
}

TEST_F(FolderSearchTest, TheKernelsPseudoFileSystemsAreNeverEntered)
{
  struct statfs system {};
  if (statfs("/sys", &system) != 0 || statfs("/proc", &system) != 0)
    GTEST_SKIP() << "no /sys or /proc on this machine";
  MakeMovie("root/film");
  FDir.MakeSymlink("root/sys", "/sys");
  FDir.MakeSymlink("root/proc", "/proc");
  FDir.MakeSymlink("root/sys-block", "/sys/block");
  // devtmpfs has the type of tmpfs: only the mount table tells it from the
  // tmpfs beside it, where movies may be.
  FDir.MakeDir("root/dev");
  FDir.MakeDir("root/ram");
  const bool devMounted = mount("devtmpfs", (FDir / "root/dev").c_str(), "devtmpfs", 0, nullptr) == 0;
  TTmpfsMount ram(FDir / "root/ram", 1 << 20);
  if (ram.Mounted())
    MakeMovie("root/ram/film");
  TEnteredFolders entered;

  SearchBDMVFolders(FList, Path("root"), entered.Control());
  SearchBDMVFolders(FList, QStringLiteral("/sys"), entered.Control());
  if (devMounted)
    umount2((FDir / "root/dev").c_str(), MNT_DETACH);

  QStringList expected{Path("root/film")};
  if (ram.Mounted())
    expected.append(Path("root/ram/film"));
  EXPECT_EQ(FList.Folders(), expected);
  for (const char *pseudo : {"root/sys", "root/proc", "root/sys-block", "root/dev"})
    EXPECT_FALSE(entered.AnyBelow(Path(pseudo))) << pseudo;
  EXPECT_FALSE(entered.AnyBelow(QStringLiteral("/sys")));
  EXPECT_TRUE(entered.FRevisited.isEmpty()) << entered.FRevisited.join(u'\n').toStdString();
  if (!devMounted || !ram.Mounted())
    GTEST_SKIP() << "devtmpfs or tmpfs could not be mounted: only /sys and /proc were tried";
}

TEST_F(FolderSearchTest, AStopEndsTheSearchAtOnceWithWhatItHasFound)
{
  MakeMovie("root/a");
  MakeMovie("root/b/deep/film");
  MakeMovie("root/c");
  std::atomic<bool> stop = false;
  TFolderSearchControl control;
  control.Stop = &stop;
  QStringList entered;
  control.OnFolder = [&](const QString &AFolder, qsizetype AFound) {
    entered.append(AFolder);
    // Asked for in root/b, after root/a was found.
    if (AFolder == Path("root/b")) {
      EXPECT_EQ(AFound, 1);
      stop = true;
    }
  };

  SearchBDMVFolders(FList, Path("root"), control);

  EXPECT_EQ(FList.Folders(), QStringList{Path("root/a")});
  EXPECT_EQ(entered, (QStringList{Path("root"), Path("root/a"), Path("root/b")}));
}

TEST(MovieFolderPathTest, RemovesOneTrailingSeparatorButKeepsTheRootFolder)
{
  EXPECT_EQ(MovieFolderPath(QStringLiteral("/media/film/")), QStringLiteral("/media/film"));
  EXPECT_EQ(MovieFolderPath(QStringLiteral("/media/film")), QStringLiteral("/media/film"));
  EXPECT_EQ(MovieFolderPath(QStringLiteral("/")), QStringLiteral("/"));
}

} // namespace
