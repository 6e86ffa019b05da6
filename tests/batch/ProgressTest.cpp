// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchFixture.h"

#include "batch/ProgressText.h"

using namespace JobRow;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

struct TFigures {
  QString Done, Size, Speed, Elapsed;
  bool operator==(const TFigures &) const = default;
};

void PrintTo(const TFigures &AFigures, std::ostream *AOut)
{
  *AOut << '{' << AFigures.Done.toStdString() << " | " << AFigures.Size.toStdString() << " | "
        << AFigures.Speed.toStdString() << " | " << AFigures.Elapsed.toStdString() << '}';
}

class ProgressTest : public TBatchFixture {
protected:
  TFigures Figures(int ARow) const
  {
    return {Cell(ColDone, ARow), Cell(ColSize, ARow), Cell(ColSpeed, ARow), Cell(ColElapsed, ARow)};
  }
  // The row's figures as every progress call left them, seen from the pump.
  std::vector<TFigures> RunRecordingFigures()
  {
    std::vector<TFigures> seen;
    FFrontEnd.FOnProcessEvents = [this, &seen] { seen.push_back(Figures(FBatch.CurRow())); };
    FBatch.RefreshBDMVFolders();
    FBatch.acStartExecute();
    return seen;
  }
};

TEST_F(ProgressTest, EachCallShowsPercentageSizeSpeedAndElapsedSeconds)
{
  struct TCase {
    std::int64_t Total, Position, AtMs;
    TFigures Expected;
  };
  const TCase cases[] = {
      {3, 1, 0, {"33,3%", "0,00", "", "0"}}, // no whole second yet: no speed to show
      {25'000'000'000, 64 * MiB, 1200, {"0,3%", "23,28", "32,00", "2"}},
      {25'000'000'000, 64 * MiB, 1000, {"0,3%", "23,28", "64,00", "1"}},
      {1100 * GiB, 1100 * GiB, 3000, {"100,0%", "1100,00", "375466,67", "3"}}, // no digit grouping
  };
  ListMovies({"a"});
  for (const TCase &item : cases) {
    UseBuilder(item.Total, {{item.Position, item.AtMs}});
    EXPECT_EQ(RunRecordingFigures(), std::vector<TFigures>{item.Expected}) << item.Total << " " << item.Position;
  }
}

TEST_F(ProgressTest, ASingleChunkImageEndsWithTheDoneMarkAndItsFigures)
{
  ListMovies({"a"});
  UseBuilder(5 * MiB, {{5 * MiB, 1500}}, 1700);

  RunRecordingFigures();

  EXPECT_EQ(Figures(1), (TFigures{"100%", "0,00", "2,50", "2"}));
}

TEST_F(ProgressTest, AnUnchangedPercentageChangesNoCellButStillHandsOverStopAndPumps)
{
  ListMovies({"a"});
  UseBuilder(1000, {{1, 100}, {1, 2500}, {1000, 2600}});
  int cellRepaintsAtFirstPump = 0;
  int cellRepaintsAtSecondPump = 0;
  FFrontEnd.FOnProcessEvents = [&, this] {
    if (FFrontEnd.FPumps == 1) {
      cellRepaintsAtFirstPump = FGrid.CellRepaintCount();
      FBatch.acStopExecute();
    } else {
      cellRepaintsAtSecondPump = FGrid.CellRepaintCount();
    }
  };

  EXPECT_THROW(FBatch.acStartExecute(), EIsoBuilder);

  EXPECT_EQ(FFrontEnd.FPumps, 2);
  EXPECT_EQ(cellRepaintsAtFirstPump, 4);
  EXPECT_EQ(cellRepaintsAtSecondPump, cellRepaintsAtFirstPump);
  EXPECT_EQ(Figures(1), (TFigures{"0,1%", "0,00", "0,00", "1"})) << "the figures of the first call stay";
}

TEST(ProgressTextTest, FollowsTheLocaleDecimalSeparator)
{
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(PercentText(375, 1000, english), QStringLiteral("37.5%"));
  EXPECT_EQ(SizeText(2500 * GiB, english), QStringLiteral("2500.00"));
  EXPECT_EQ(SpeedText(96 * MiB, 2, english), QStringLiteral("48.00"));
}

TEST(ProgressTextTest, OnlyTheWholeReads100)
{
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  constexpr std::int64_t Total = 200 * GiB;
  struct TCase {
    std::int64_t Position;
    const char *Written;
    const char *Checked;
  };
  const TCase cases[] = {
      {0, "0.0%", "0%"},   {Total / 2, "50.0%", "50%"},  {Total / 400, "0.3%", "0%"},
      {Total / 8 * 3, "37.5%", "38%"}, {Total - 1, "99.9%", "99%"}, {Total, "100.0%", "99%"},
  };
  for (const TCase &item : cases) {
    EXPECT_EQ(PercentText(item.Position, Total, english), QString::fromLatin1(item.Written)) << item.Position;
    EXPECT_EQ(CheckPercentText(item.Position, Total), QString::fromLatin1(item.Checked)) << item.Position;
  }
  EXPECT_EQ(PercentText(5, 0, english), QStringLiteral("0.0%"));
}

TEST(ProgressTextTest, ElapsedSecondsAreRoundedUp)
{
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {-5, 0}};
  for (const auto &[ms, seconds] : cases)
    EXPECT_EQ(ElapsedSeconds(ms), seconds) << ms << " ms";
}

} // namespace
