// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/BatchError.h"
#include "batch/ImageName.h"

#include <gtest/gtest.h>

namespace {

struct TNameCase {
  const char *Folder;
  bool SpaceToDot;
  const char *Image;
};

class ImageNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(ImageNameTest, DerivesTheNameFromTheFolderOwnName)
{
  const TNameCase &item = GetParam();
  EXPECT_EQ(DeriveImageName(QString::fromUtf8(item.Folder), item.SpaceToDot), QString::fromUtf8(item.Image));
}

INSTANTIATE_TEST_SUITE_P(
    Replacements, ImageNameTest,
    ::testing::Values(TNameCase{"/m/Film  A", false, "Film A"}, TNameCase{"/m/A   B", false, "A  B"},
                      TNameCase{"/m/A   B", true, "A..B"}, TNameCase{"/m/Mr. Bean", false, "Mr.Bean"},
                      TNameCase{"/m/Vol .2", false, "Vol.2"}, TNameCase{"/m/A . B", false, "A.B"},
                      TNameCase{"/m/The Movie 2019", true, "The.Movie.2019"},
                      TNameCase{"/m/The Movie 2019", false, "The Movie 2019"},
                      // Only the last component counts; ':' is an ordinary character here.
                      TNameCase{"/m/dir with space/C:D", false, "C:D"},
                      TNameCase{"/m/Été  Film", true, "Été.Film"},
                      // No name of its own: named after the volume it becomes.
                      TNameCase{"/", false, "BDAREA"}, TNameCase{"/m/.", false, "BDAREA"}));

TEST(OutputFolderPrefixTest, TrimsAndEndsInOneSeparator)
{
  for (const char *text : {"/iso", "/iso/", " /iso ", "\t/iso\r\n"})
    EXPECT_EQ(OutputFolderPrefix(QString::fromUtf8(text)), QStringLiteral("/iso/")) << text;
  // Characters above code 32 are part of the name, even unusual spaces.
  EXPECT_EQ(OutputFolderPrefix(QString::fromUtf8("/iso\u00A0")), QString::fromUtf8("/iso\u00A0/"));
}

TEST(OutputFolderPrefixTest, RefusesAnEmptyFolderRatherThanWritingToTheRoot)
{
  EXPECT_THROW(OutputFolderPrefix(QStringLiteral(" \t ")), EBatchError);
}

} // namespace
