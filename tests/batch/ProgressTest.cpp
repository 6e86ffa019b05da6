// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchFixture.h"

#include "batch/ProgressText.h"
#include "batch/RunProgress.h"
#include "batch/SpeedWindow.h"

#include <optional>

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
      {3, 1, 0, {"33,3%", "0,00", "", "0"}}, // no time has passed: no speed to show
      // The speed over the time it took, not over the whole seconds counted up.
      {25'000'000'000, 64 * MiB, 1200, {"0,3%", "23,28", "53,33", "2"}},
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

  EXPECT_EQ(Figures(1), (TFigures{"100%", "0,00", "3,33", "2"}));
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
  // The planned size and disc when the run starts, then done, size, speed, elapsed and disc.
  EXPECT_EQ(cellRepaintsAtFirstPump, 2 + 5);
  EXPECT_EQ(cellRepaintsAtSecondPump, cellRepaintsAtFirstPump);
  EXPECT_EQ(Figures(1), (TFigures{"0,1%", "0,00", "0,00", "1"})) << "the figures of the first call stay";
}

TEST(ProgressTextTest, FollowsTheLocaleDecimalSeparator)
{
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(PercentText(375, 1000, english), QStringLiteral("37.5%"));
  EXPECT_EQ(SizeText(2500 * GiB, english), QStringLiteral("2500.00"));
  EXPECT_EQ(SpeedText(48.0 * MiB, english), QStringLiteral("48.00"));
  EXPECT_EQ(SpeedText(std::nullopt, english), QString());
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

TEST(SpeedWindowTest, FollowsTheLastSecondsNotTheWholeRun)
{
  struct TCase {
    const char *What;
    std::vector<std::pair<std::int64_t, std::int64_t>> Samples; // (ms, bytes) after Start(0)
    std::optional<double> MiBPerSecond;
  };
  const TCase cases[] = {
      {"no time yet", {}, std::nullopt},
      {"a fraction of a second is no whole one", {{1200, 64 * MiB}}, 64.0 / 1.2},
      // 100 MiB in the first second, then 60 MiB in the next eleven: the
      // speed of the last ten seconds, not the run's 13.33.
      {"a disk that slowed down", {{1000, 100 * MiB}, {11000, 150 * MiB}, {12000, 160 * MiB}}, 60.0 / 11.0},
  };
  for (const TCase &item : cases) {
    TSpeedWindow window(10'000);
    window.Start(0);
    for (const auto &[ms, bytes] : item.Samples)
      window.Add(ms, bytes);
    const std::optional<double> speed = window.BytesPerSecond();
    ASSERT_EQ(speed.has_value(), item.MiBPerSecond.has_value()) << item.What;
    if (speed) {
      EXPECT_NEAR(*speed / MiB, *item.MiBPerSecond, 1e-9) << item.What;
    }
  }
}

TEST(RunProgressTest, CountsTheWholeListAndTheTimeLeftAtTheRecentSpeed)
{
  TRunProgressMeter meter;
  meter.Reset(3);
  meter.SetSize(0, 100 * MiB);
  meter.SetSize(1, 200 * MiB);
  TRunProgress idle = meter.Progress();
  EXPECT_FALSE(idle.Running);
  EXPECT_EQ(idle.BytesTotal, 300 * MiB);
  EXPECT_TRUE(idle.BytesTotalPartial) << "the third size is not known yet";

  // The first movie was done before: the run makes the other two.
  meter.StartRun(0, {{1, 200 * MiB}, {2, 300 * MiB}});
  meter.Written(1, 1000, 200 * MiB, 100 * MiB);
  TRunProgress running = meter.Progress();
  EXPECT_TRUE(running.Running);
  EXPECT_EQ(running.MoviesDone, 1);
  EXPECT_EQ(running.MoviesTotal, 3);
  EXPECT_EQ(running.BytesDone, 200 * MiB);
  EXPECT_EQ(running.BytesTotal, 600 * MiB);
  EXPECT_NEAR(*running.BytesPerSecond, 100.0 * MiB, 1e-6);
  EXPECT_EQ(running.SecondsLeft, 4);

  // A movie that fails leaves the bytes still to write, not the speed.
  meter.Failed(1, 2000);
  meter.Written(2, 3000, 300 * MiB, 100 * MiB);
  running = meter.Progress();
  EXPECT_EQ(running.MoviesFailed, 1);
  EXPECT_EQ(running.BytesDone, 200 * MiB);
  EXPECT_EQ(running.BytesTotal, 400 * MiB);
  EXPECT_NEAR(*running.BytesPerSecond, 200.0 * MiB / 3.0, 1e-6);
  EXPECT_EQ(running.SecondsLeft, 3);

  meter.Done(2, 4000);
  meter.EndRun();
  const TRunProgress after = meter.Progress();
  EXPECT_FALSE(after.Running);
  EXPECT_EQ(after.MoviesDone, 2);
  EXPECT_EQ(after.BytesDone, after.BytesTotal);
  EXPECT_FALSE(after.SecondsLeft.has_value());
}

TEST(RunProgressTest, DurationsReadAsClocks)
{
  const std::pair<std::int64_t, const char *> cases[] = {
      {0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {-3, "0:00"}};
  for (const auto &[seconds, text] : cases)
    EXPECT_EQ(DurationText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(ProgressTextTest, ElapsedSecondsAreRoundedUp)
{
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {-5, 0}};
  for (const auto &[ms, seconds] : cases)
    EXPECT_EQ(ElapsedSeconds(ms), seconds) << ms << " ms";
}

} // namespace
