// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A batch over an in-memory grid, a scripted builder and a clock the test
// moves, with movie folders made in a scratch folder.

#include "BatchTestDoubles.h"
#include "QStringPrinter.h"
#include "batch/Batch.h"
#include "batch/JobRow.h"
#include "batch/MemoryJobGrid.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <initializer_list>
#include <memory>
#include <string>

class TBatchFixture : public ::testing::Test {
protected:
  TBatchFixture();

  // AFolder/BDMV/STREAM with one stream file; returns AFolder's full path.
  QString MakeMovie(const std::string &AFolder) const;
  // Makes the movies and lists them through a drop of the scratch folder.
  void ListMovies(std::initializer_list<std::string> AFolders);
  void UseBuilder(std::int64_t ATotalSize, std::vector<TScriptedBuilder::TChunk> AChunks, std::int64_t ADoneAtMs = 0);
  QString Cell(int ACol, int ARow) const { return FGrid.Cells(ACol, ARow); }
  QString Path(const std::string &ARelative) const;

  TTempDir FDir{"ostrail-batch"};
  TMemoryJobGrid FGrid;
  TTestFrontEnd FFrontEnd;
  std::shared_ptr<TFakeClock> FClock = std::make_shared<TFakeClock>();
  std::shared_ptr<TScriptedBuilder> FBuilder;
  int FBuildersMade = 0;
  // German: the decimal separator is ',', so a hard-wired '.' shows up.
  TBatch FBatch;
};
