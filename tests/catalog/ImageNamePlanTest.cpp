// SPDX-License-Identifier: GPL-3.0-or-later
// The image names a run gives its movies: alike in every order the list
// can take, and kept with the movie an existing image holds.

#include "catalog/ImageNamePlan.h"
#include "batch/NativePath.h"
#include "image/IsoBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

class ImageNamePlanTest : public ::testing::Test {
protected:
  QString Path(const std::string &ARelative) const { return FromNativePath((FDir / ARelative).string()); }
  void MakeMovie(const std::string &AFolder, std::size_t ASize) const
  {
    FDir.WriteFile(AFolder + "/BDMV/STREAM/00000.m2ts", PatternBytes(ASize, ASize));
    FDir.WriteFile(AFolder + "/BDMV/index.bdmv", "INDX0200");
  }
  void Image(const std::string &AFolder, const std::string &AImage) const
  {
    TIsoBuilder builder;
    builder.Build((FDir / AFolder).string(), (FDir / AImage).string(), "BDAREA");
  }
  // Movie folder (relative) -> image file name, planned for AMovies in the given order.
  std::map<std::string, std::string> Plan(const std::vector<std::string> &AMovies, bool ASpaceToDot = false) const
  {
    QStringList movies;
    for (const std::string &movie : AMovies)
      movies.append(Path(movie));
    const QStringList paths = PlanImagePaths(movies, TImageNameOptions{Path("out/"), ASpaceToDot, {}, false});
    std::map<std::string, std::string> plan;
    for (qsizetype i = 0; i < movies.size(); ++i) {
      EXPECT_TRUE(paths[i].startsWith(Path("out/"))) << paths[i].toStdString();
      plan[AMovies[static_cast<std::size_t>(i)]] = ToNativePath(paths[i].mid(Path("out/").size()));
    }
    return plan;
  }

  TTempDir FDir{"ostrail-name-plan"};
};

TEST_F(ImageNamePlanTest, NamesFollowTheBytesOfThePathsInEveryListOrder)
{
  struct TCase {
    std::vector<std::string> Movies;
    std::map<std::string, std::string> Images;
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

TEST_F(ImageNamePlanTest, AnImageStaysWithTheMovieItHoldsAndNoMovieTakesAnotherMoviesImage)
{
  MakeMovie("lib/Show B/Disc 1", 30000);
  MakeMovie("lib/Show C/Disc 1", 50000);
  Image("lib/Show B/Disc 1", "out/Disc 1.iso");
  Image("lib/Show C/Disc 1", "out/Disc 1 (2).iso");
  // Show A sorts first and is older than every image, as after cp -a.
  MakeMovie("lib/Show A/Disc 1", 40000);
  FDir.SetMTime("lib/Show A/Disc 1/BDMV/STREAM/00000.m2ts", 1000000000);

  EXPECT_EQ(Plan({"lib/Show A/Disc 1", "lib/Show B/Disc 1", "lib/Show C/Disc 1"}),
            (std::map<std::string, std::string>{{"lib/Show A/Disc 1", "Disc 1 (3).iso"},
                                                {"lib/Show B/Disc 1", "Disc 1.iso"},
                                                {"lib/Show C/Disc 1", "Disc 1 (2).iso"}}));
  // A run over Show A alone leaves both images of the movies it does not list.
  EXPECT_EQ(Plan({"lib/Show A/Disc 1"}), (std::map<std::string, std::string>{{"lib/Show A/Disc 1", "Disc 1 (3).iso"}}));

  // Changed since its image was made, Show B still owns it: most of it is the same.
  FDir.WriteFile("lib/Show B/Disc 1/BDMV/index.bdmv", "INDX0300 and more");
  EXPECT_EQ(Plan({"lib/Show A/Disc 1", "lib/Show B/Disc 1"}),
            (std::map<std::string, std::string>{{"lib/Show A/Disc 1", "Disc 1 (3).iso"},
                                                {"lib/Show B/Disc 1", "Disc 1.iso"}}));
  // Replaced by another disc under the same folder name, it owns it no more.
  FDir.WriteFile("lib/Show B/Disc 1/BDMV/STREAM/00000.m2ts", PatternBytes(90000, 7));
  EXPECT_EQ(Plan({"lib/Show B/Disc 1"}), (std::map<std::string, std::string>{{"lib/Show B/Disc 1", "Disc 1 (3).iso"}}));
}

TEST_F(ImageNamePlanTest, AnImageNoReaderCanOpenKeepsItsNameAndOtherFilesAreLeftToTheBuild)
{
  MakeMovie("lib/a/Film", 30000);
  MakeMovie("lib/b/Film", 30001);
  std::string damaged(40000, 'i');
  damaged.replace(16 * 2048, 6, std::string("\x01" "CD001", 6));
  FDir.WriteFile("out/Film.iso", damaged);
  FDir.WriteFile("out/film (2).iso", "a note of someone's: the build refuses to replace it, with its reason");

  EXPECT_EQ(Plan({"lib/b/Film", "lib/a/Film"}),
            (std::map<std::string, std::string>{{"lib/a/Film", "Film (2).iso"}, {"lib/b/Film", "Film (3).iso"}}));
}

} // namespace
