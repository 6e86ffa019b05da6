// SPDX-License-Identifier: GPL-3.0-or-later
#include "QStringPrinter.h"
#include "batch/FolderSearch.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <string>
#include <sys/stat.h>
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

TEST(MovieFolderPathTest, RemovesOneTrailingSeparatorButKeepsTheRootFolder)
{
  EXPECT_EQ(MovieFolderPath(QStringLiteral("/media/film/")), QStringLiteral("/media/film"));
  EXPECT_EQ(MovieFolderPath(QStringLiteral("/media/film")), QStringLiteral("/media/film"));
  EXPECT_EQ(MovieFolderPath(QStringLiteral("/")), QStringLiteral("/"));
}

} // namespace
