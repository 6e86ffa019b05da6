#include "QStringPrinter.h"
#include "batch/FolderSearch.h"
#include "batch/NativePath.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <dirent.h>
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

TEST_F(FolderSearchTest, TheSearchStopsAtTheBDMVEntryInListingOrder)
{
  MakeMovie("film");
  // Movies inside a movie's BDMV folder are never looked for.
  MakeMovie("film/BDMV/inner");
  for (const char *extra : {"a", "b", "c", "d", "e", "f"})
    MakeMovie(std::string("film/") + extra);

  // The sub-folders the file system lists before BDMV are searched, the rest not.
  QStringList expected;
  DIR *listing = opendir((FDir / "film").c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent *entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "BDMV")
      break;
    if (name[0] != '.')
      expected.append(Path("film/" + name));
  }
  closedir(listing);
  expected.append(Path("film"));

  EXPECT_EQ(Search("film"), expected);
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
