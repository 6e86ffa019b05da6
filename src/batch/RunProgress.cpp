// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/RunProgress.h"

#include <algorithm>
#include <cmath>

void TRunProgressMeter::Start(std::int64_t ANowMs, const std::map<int, std::int64_t> &APlannedSizes)
{
  FMovies.clear();
  for (const auto &[index, size] : APlannedSizes)
    FMovies[index].Size = size;
  FSpeed.Start(ANowMs);
}

void TRunProgressMeter::Written(int AIndex, std::int64_t ANowMs, std::int64_t ATotal, std::int64_t APosition)
{
  TMovie &movie = FMovies[AIndex];
  movie.Size = ATotal;
  movie.Written = APosition;
  FSpeed.Add(ANowMs, BytesDone());
}

void TRunProgressMeter::Done(int AIndex, std::int64_t ANowMs)
{
  TMovie &movie = FMovies[AIndex];
  movie.Finished = true;
  if (movie.Size >= 0)
    movie.Written = movie.Size;
  FSpeed.Add(ANowMs, BytesDone());
}

void TRunProgressMeter::Dropped(int AIndex, std::int64_t ANowMs)
{
  TMovie &movie = FMovies[AIndex];
  movie.Finished = true;
  movie.Dropped = true;
  // What it wrote was written all the same: the speed keeps counting it.
  FSpeed.Add(ANowMs, BytesDone());
}

std::int64_t TRunProgressMeter::BytesDone() const
{
  std::int64_t done = 0;
  for (const auto &[index, movie] : FMovies)
    done += movie.Written;
  return done;
}

TRunProgress TRunProgressMeter::Progress() const
{
  TRunProgress progress;
  progress.MoviesTotal = static_cast<int>(FMovies.size());
  for (const auto &[index, movie] : FMovies) {
    progress.MoviesDone += movie.Finished ? 1 : 0;
    if (movie.Dropped)
      continue;
    progress.BytesDone += movie.Written;
    if (movie.Size >= 0)
      progress.BytesTotal += movie.Size;
    else
      progress.BytesTotalPartial = true;
  }
  progress.BytesPerSecond = FSpeed.BytesPerSecond();
  if (progress.BytesPerSecond && *progress.BytesPerSecond > 0 && !progress.BytesTotalPartial)
    progress.SecondsLeft = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(progress.BytesTotal - progress.BytesDone) / *progress.BytesPerSecond));
  return progress;
}

QString DurationText(std::int64_t ASeconds)
{
  const std::int64_t seconds = std::max<std::int64_t>(ASeconds, 0);
  const std::int64_t hours = seconds / 3600;
  const QString minutesAndSeconds =
      QStringLiteral("%1:%2").arg(seconds / 60 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + u':' + minutesAndSeconds : minutesAndSeconds;
}
