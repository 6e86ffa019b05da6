// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchFixture.h"

#include "batch/NativePath.h"

TBatchFixture::TBatchFixture()
    : FBatch(
          FGrid, FFrontEnd,
          [this] {
            ++FBuildersMade;
            return FBuilder;
          },
          FClock, QLocale(QLocale::German, QLocale::Germany))
{
  FFrontEnd.FISOPath = Path("out");
  UseBuilder(100, {{100, 0}});
}

QString TBatchFixture::MakeMovie(const std::string &AFolder) const
{
  FDir.WriteFile(AFolder + "/BDMV/STREAM/00000.m2ts", "stream of " + AFolder);
  return Path(AFolder);
}

void TBatchFixture::ListMovies(std::initializer_list<std::string> AFolders)
{
  for (const std::string &folder : AFolders)
    MakeMovie("movies/" + folder);
  FBatch.DropFolders({Path("movies")});
}

void TBatchFixture::UseBuilder(std::int64_t ATotalSize, std::vector<TScriptedBuilder::TChunk> AChunks,
                               std::int64_t ADoneAtMs)
{
  FBuilder = std::make_shared<TScriptedBuilder>(*FClock, ATotalSize, std::move(AChunks), ADoneAtMs);
}

QString TBatchFixture::Path(const std::string &ARelative) const
{
  return FromNativePath((FDir / ARelative).string());
}
