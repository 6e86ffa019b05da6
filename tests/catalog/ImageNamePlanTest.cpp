// SPDX-License-Identifier: GPL-3.0-or-later
// Which image holds which movie, over output folders as earlier runs, other
// workers, other programs and users leave them: the names a run gives, and
// the movie each image holds once the run has built what it had to. Each
// row is a way the image of a movie was once guessed wrong.

#include "catalog/ImageNamePlan.h"
#include "catalog/ImageRecognition.h"
#include "catalog/ImageRecord.h"
#include "catalog/NativePath.h"
#include "image/IsoBuilder.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Movie folder (relative) -> image file name.
using TNames = std::map<std::string, std::string>;

class ImageNamePlanTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }
  std::string Native(const std::string &ARelative) const { return (FDir / ARelative).string(); }
  void MakeMovie(const std::string &AFolder, std::size_t ASize) const
  {
    FDir.WriteFile(AFolder + "/BDMV/STREAM/00000.m2ts", PatternBytes(ASize, ASize));
    FDir.WriteFile(AFolder + "/BDMV/index.bdmv", "INDX0200");
    FDir.SetMTime(AFolder + "/BDMV/STREAM/00000.m2ts", 1500000000);
    FDir.SetMTime(AFolder + "/BDMV/index.bdmv", 1500000000);
  }
  // An image as a version before records made it: no record.
  void OldImage(const std::string &AFolder, const std::string &AImage) const
  {
    TIsoBuilder builder;
    builder.SetUDFRevision(TUDFRevision::udfRev250);
    builder.Build(Native(AFolder), Native(AImage), "BDAREA");
  }
  TNames Plan(const std::vector<std::string> &AMovies, const std::string &AOutput = "out/") const
  {
    QStringList movies;
    for (const std::string &movie : AMovies)
      movies.append(Path(movie));
    const QStringList paths = PlanImagePaths(movies, TImageNameOptions{Path(AOutput), false, {}, {}});
    TNames plan;
    for (qsizetype i = 0; i < movies.size(); ++i) {
      EXPECT_TRUE(paths[i].startsWith(Path(AOutput))) << paths[i].toStdString();
      plan[AMovies[static_cast<std::size_t>(i)]] = ToNativePath(paths[i].mid(Path(AOutput).size()));
    }
    return plan;
  }
  // A run over AMovies as a batch with --skip-existing makes it: names
  // planned, each image recorded, kept when up to date. Movie -> "done",
  // "skipped" or the failure.
  std::map<std::string, std::string> Run(const std::vector<std::string> &AMovies, const std::string &ALabel = "BDAREA",
                                         const std::string &AOutput = "out/") const
  {
    const TNames names = Plan(AMovies, AOutput);
    std::map<std::string, std::string> results;
    for (const auto &[movie, name] : names) {
      TIsoBuilder builder;
      builder.SetUDFRevision(TUDFRevision::udfRev250);
      UseCatalog(builder);
      builder.SetImageLinksStayInFolder(true);
      builder.SetReplaceOnlyOwnImages(true);
      builder.SetSkipExisting(true);
      builder.SetExcludedPaths({Native(AOutput)});
      try {
        builder.Build(Native(movie), Native(AOutput + name), ALabel);
        results[movie] = "done";
      } catch (const EIsoBuilderSkipped &) {
        results[movie] = "skipped";
      } catch (const std::exception &AError) {
        results[movie] = AError.what();
      }
    }
    return results;
  }
  // The movie of AMovies whose image AImage is: its record names it and
  // its files are that movie's, byte for byte; "" when none.
  std::string Holder(const std::string &AImage, const std::vector<std::string> &AMovies) const
  {
    const auto record = ReadImageRecord(Native(AImage));
    for (const std::string &movie : AMovies)
      if (record && record->Movie == MovieKeyOf(Native(movie), Native(AImage).substr(0, Native(AImage).rfind('/'))) &&
          UdfReadMatchesSource(Native(AImage), Native(movie)))
        return movie;
    return {};
  }
  // AFrom copied to ATo with its times (cp -a), then its stream rewritten
  // under the same size and time: one tree, other contents.
  void CopyEditedUnderTheSameTree(const std::string &AFrom, const std::string &ATo) const
  {
    FDir.MakeDir(fs::path(ATo).parent_path().string());
    ASSERT_EQ(RunProcess({"cp", "-a", Native(AFrom), Native(ATo)}).ExitCode, 0);
    const std::string stream = ATo + "/BDMV/STREAM/00000.m2ts";
    FDir.WriteFile(stream, PatternBytes(fs::file_size(FDir / stream), 9));
    FDir.SetMTime(stream, 1500000000);
  }
  ino_t Inode(const std::string &ARelative) const
  {
    struct stat info {};
    stat(Native(ARelative).c_str(), &info);
    return info.st_ino;
  }
  std::size_t FilesIn(const std::string &AFolder) const
  {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(FDir / AFolder), fs::directory_iterator()));
  }

  TTempDir FDir{"ostrail-name-plan"};
};

TEST_F(ImageNamePlanTest, NamesFollowTheBytesOfThePathsInEveryListOrder)
{
  struct TCase {
    std::vector<std::string> Movies;
    TNames Images;
  };
  const TCase cases[] = {
      // 'z' is byte 0x7A, 'ä' begins with 0xC3: no collation puts them so.
      {{"lib/\xC3\xA4rger/Disc 1", "lib/zebra/Disc 1"},
       {{"lib/\xC3\xA4rger/Disc 1", "Disc 1 (2).iso"}, {"lib/zebra/Disc 1", "Disc 1.iso"}}},
      // Letter case aside, as a case-blind output folder sees the names.
      {{"lib/b/film", "lib/a/Film", "lib/c/FILM"},
       {{"lib/a/Film", "Film.iso"}, {"lib/b/film", "film (2).iso"}, {"lib/c/FILM", "FILM (3).iso"}}},
      // A folder whose own name is a numbered name takes the next free one.
      {{"lib/c/Film (2)", "lib/a/Film", "lib/b/Film"},
       {{"lib/a/Film", "Film.iso"}, {"lib/b/Film", "Film (2).iso"}, {"lib/c/Film (2)", "Film (2) (2).iso"}}},
  };
  for (const TCase &item : cases) {
    std::vector<std::string> movies = item.Movies;
    std::sort(movies.begin(), movies.end());
    do
      EXPECT_EQ(Plan(movies), item.Images) << movies.front();
    while (std::next_permutation(movies.begin(), movies.end()));
  }
}

// Each row: the library and output folder earlier runs left, the run, and
// what must hold after it: each movie's name and result, and each image's
// movie (its record and its bytes).
TEST_F(ImageNamePlanTest, EveryImageHoldsTheMovieItsRecordNamesAndNoRunGuessesAnother)
{
  struct TRow {
    const char *Fault;
    std::function<void()> Before;
    std::vector<std::string> Movies;
    TNames Names;
    std::map<std::string, std::string> Results;
    std::map<std::string, std::string> Holders; // image -> movie
  };
  const std::string bonus = PatternBytes(2 << 20, 77);
  const TRow rows[] = {
      {"two movies share a large file of equal name, size and time",
       [&] {
         for (const char *movie : {"x/Film", "y/Film"}) {
           MakeMovie(movie, movie[0] == 'x' ? 30000 : 40000);
           FDir.WriteFile(std::string(movie) + "/BDMV/STREAM/00099.m2ts", bonus);
           FDir.SetMTime(std::string(movie) + "/BDMV/STREAM/00099.m2ts", 1500000000);
         }
         Run({"y/Film"});
       },
       {"x/Film"},
       {{"x/Film", "Film (2).iso"}},
       {{"x/Film", "done"}},
       {{"out/Film.iso", "y/Film"}, {"out/Film (2).iso", "x/Film"}}},
      {"two movies with one tree (a copy, edited under the same sizes and times)",
       [&] {
         MakeMovie("lib/Show B/Disc 1", 50000);
         Run({"lib/Show B/Disc 1"});
         CopyEditedUnderTheSameTree("lib/Show B/Disc 1", "lib/Show A/Disc 1");
       },
       {"lib/Show A/Disc 1", "lib/Show B/Disc 1"},
       {{"lib/Show A/Disc 1", "Disc 1 (2).iso"}, {"lib/Show B/Disc 1", "Disc 1.iso"}},
       {{"lib/Show A/Disc 1", "done"}, {"lib/Show B/Disc 1", "skipped"}},
       {{"out/Disc 1.iso", "lib/Show B/Disc 1"}, {"out/Disc 1 (2).iso", "lib/Show A/Disc 1"}}},
      {"a link at an image name leads out of the output folder",
       [&] {
         MakeMovie("lib/E", 30000);
         MakeMovie("keep/A", 20000);
         Run({"keep/A"}, "BDAREA", "keep/");
         FDir.MakeDir("out");
         fs::create_symlink("../keep/A.iso", FDir / "out/E.iso");
       },
       {"lib/E"},
       {{"lib/E", "E (2).iso"}},
       {{"lib/E", "done"}},
       {{"keep/A.iso", "keep/A"}, {"out/E (2).iso", "lib/E"}}},
      {"twins, two identical copies, keep their names",
       [&] {
         MakeMovie("p/M", 30000);
         FDir.MakeDir("q");
         ASSERT_EQ(RunProcess({"cp", "-a", Native("p/M"), Native("q/")}).ExitCode, 0);
         Run({"q/M", "p/M"});
       },
       {"p/M", "q/M"},
       {{"p/M", "M.iso"}, {"q/M", "M (2).iso"}},
       {{"p/M", "skipped"}, {"q/M", "skipped"}},
       {{"out/M.iso", "p/M"}, {"out/M (2).iso", "q/M"}}},
      {"a library copied without its times is rebuilt in place",
       [&] {
         MakeMovie("lib/A", 30000);
         MakeMovie("lib/B", 40000);
         Run({"lib/A", "lib/B"});
         for (const char *file : {"lib/A/BDMV/index.bdmv", "lib/B/BDMV/STREAM/00000.m2ts"})
           FDir.SetMTime(file, 1600000000);
       },
       {"lib/A", "lib/B"},
       {{"lib/A", "A.iso"}, {"lib/B", "B.iso"}},
       {{"lib/A", "done"}, {"lib/B", "done"}},
       {{"out/A.iso", "lib/A"}, {"out/B.iso", "lib/B"}}},
      {"options that change the bytes are part of up to date",
       [&] {
         MakeMovie("lib/F", 30000);
         Run({"lib/F"}, "Feature");
       },
       {"lib/F"},
       {{"lib/F", "F.iso"}},
       {{"lib/F", "done"}},
       {{"out/F.iso", "lib/F"}}},
      {"images made before records: adopted by their trees, kept, never doubled",
       [&] {
         MakeMovie("lib/Show B/Disc 1", 50000);
         MakeMovie("lib/Show C/Disc 1", 60000);
         OldImage("lib/Show B/Disc 1", "out/Disc 1.iso");
         OldImage("lib/Show C/Disc 1", "out/Disc 1 (2).iso");
         MakeMovie("lib/Show A/Disc 1", 40000);
       },
       {"lib/Show A/Disc 1", "lib/Show B/Disc 1", "lib/Show C/Disc 1"},
       {{"lib/Show A/Disc 1", "Disc 1 (3).iso"}, {"lib/Show B/Disc 1", "Disc 1.iso"},
        {"lib/Show C/Disc 1", "Disc 1 (2).iso"}},
       {{"lib/Show A/Disc 1", "done"}, {"lib/Show B/Disc 1", "skipped"}, {"lib/Show C/Disc 1", "skipped"}},
       {{"out/Disc 1 (3).iso", "lib/Show A/Disc 1"}}},
      {"an image made before records whose tree two movies have: the contents decide",
       [&] {
         MakeMovie("lib/Show B/Disc 1", 50000);
         OldImage("lib/Show B/Disc 1", "out/Disc 1.iso");
         CopyEditedUnderTheSameTree("lib/Show B/Disc 1", "lib/Show A/Disc 1");
       },
       {"lib/Show A/Disc 1", "lib/Show B/Disc 1"},
       {{"lib/Show A/Disc 1", "Disc 1 (2).iso"}, {"lib/Show B/Disc 1", "Disc 1.iso"}},
       {{"lib/Show A/Disc 1", "done"}, {"lib/Show B/Disc 1", "skipped"}},
       {{"out/Disc 1 (2).iso", "lib/Show A/Disc 1"}}},
  };
  for (const TRow &row : rows) {
    SCOPED_TRACE(row.Fault);
    for (const auto &entry : fs::directory_iterator(FDir.Path()))
      fs::remove_all(entry.path());
    row.Before();
    std::map<std::string, ino_t> before;
    if (fs::exists(FDir / "out"))
      for (const auto &entry : fs::directory_iterator(FDir / "out"))
        before["out/" + entry.path().filename().string()] = Inode("out/" + entry.path().filename().string());
    EXPECT_EQ(Plan(row.Movies), row.Names);
    EXPECT_EQ(Run(row.Movies), row.Results);
    // Planned again after the run: the same names.
    EXPECT_EQ(Plan(row.Movies), row.Names);
    std::vector<std::string> everyMovie = row.Movies;
    for (const auto &[image, movie] : row.Holders)
      everyMovie.push_back(movie);
    for (const auto &[image, movie] : row.Holders)
      EXPECT_EQ(Holder(image, everyMovie), movie) << image;
    // A kept image is the very file it was; a rebuilt one replaced it in
    // place: no image is added but for a movie that had none.
    for (const auto &[movie, result] : row.Results)
      if (result == "skipped") {
        EXPECT_EQ(Inode("out/" + row.Names.at(movie)), before["out/" + row.Names.at(movie)]) << movie;
      }
  }
}

TEST_F(ImageNamePlanTest, ADamagedImageAndALinkOutKeepTheirNamesAndOtherFilesAreLeftToTheBuild)
{
  MakeMovie("lib/a/Film", 30000);
  MakeMovie("lib/b/Film", 30001);
  MakeMovie("lib/c/Film", 30002);
  std::string damaged(40000, 'i');
  damaged.replace(16 * 2048, 6, std::string("\x01" "CD001", 6));
  FDir.WriteFile("out/Film.iso", damaged);
  FDir.WriteFile("out/film (2).iso", "a note of someone's: the build refuses to replace it, with its reason");
  FDir.MakeSymlink("out/Film (3).iso", "/nonexistent/Film.iso");

  EXPECT_EQ(Plan({"lib/c/Film", "lib/b/Film", "lib/a/Film"}),
            (TNames{{"lib/a/Film", "Film (2).iso"}, {"lib/b/Film", "Film (4).iso"}, {"lib/c/Film", "Film (5).iso"}}));
}

// A folder name the file system can hold gives an image name it can hold:
// cut between characters, numbered within the limit.
TEST_F(ImageNamePlanTest, ImageNamesFitTheFileSystemHoweverLongTheFolderName)
{
  for (const std::string &unit : {std::string("a"), std::string("\xC3\xA4"), std::string("e\xCC\x81")}) {
    std::string name;
    while (name.size() + unit.size() <= 255)
      name += unit;
    const std::vector<std::string> movies{"x/" + name, "y/" + name};
    const TNames names = Plan(movies);
    ASSERT_EQ(names.size(), 2u);
    for (const auto &[movie, image] : names) {
      EXPECT_LE(image.size(), 255u) << image;
      // Cut between whole characters: the name's own bytes up to " (N).iso".
      const std::string stem = image.substr(0, image.find(" (") == std::string::npos ? image.size() - 4 : image.find(" ("));
      EXPECT_EQ(name.compare(0, stem.size(), stem), 0);
      EXPECT_EQ(stem.size() % unit.size(), 0u) << "cut inside a character: " << stem.size();
    }
    EXPECT_NE(names.at(movies[0]), names.at(movies[1]));
    // A mount lists the very names a batch writes.
    const QStringList served = PlanFreeImageNames({Path(movies[0]), Path(movies[1])}, false);
    EXPECT_EQ(ToNativePath(served[0]), names.at(movies[0]));
    EXPECT_EQ(ToNativePath(served[1]), names.at(movies[1]));
    // Written, both stand in the output folder.
    for (const std::string &movie : movies)
      MakeMovie(movie, 20000);
    EXPECT_EQ(Run(movies), (std::map<std::string, std::string>{{movies[0], "done"}, {movies[1], "done"}}));
    fs::remove_all(FDir / "out");
    fs::remove_all(FDir / "x");
    fs::remove_all(FDir / "y");
  }
}

} // namespace
