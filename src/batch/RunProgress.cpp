// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/RunProgress.h"

#include <algorithm>
#include <cmath>

void TRunProgressMeter::Reset(int ACount)
{
  FMovies.clear();
  for (int index = 0; index < ACount; ++index)
    FMovies[index] = TMovie{};
  FRunning = false;
}

void TRunProgressMeter::SetSize(int AIndex, std::int64_t ASize)
{
  FMovies[AIndex].Size = ASize;
}

void TRunProgressMeter::StartRun(std::int64_t ANowMs, const std::map<int, std::int64_t> &ATodo)
{
  for (auto &[index, movie] : FMovies) {
    const auto todo = ATodo.find(index);
    if (todo == ATodo.end()) {
      if (movie.State != TState::Kept)
        movie.State = TState::Done;
      movie.Written = movie.State == TState::Done ? std::max<std::int64_t>(movie.Size, 0) : 0;
      continue;
    }
    movie = TMovie{};
    movie.Size = todo->second;
  }
  FSpeed.Start(ANowMs, BytesWritten());
  FRunning = true;
}

void TRunProgressMeter::Written(int AIndex, std::int64_t ANowMs, std::int64_t ATotal, std::int64_t APosition)
{
  TMovie &movie = FMovies[AIndex];
  movie.Size = ATotal;
  movie.Written = APosition;
  FSpeed.Add(ANowMs, BytesWritten());
}

void TRunProgressMeter::Done(int AIndex, std::int64_t ANowMs)
{
  TMovie &movie = FMovies[AIndex];
  if (movie.Size >= 0)
    movie.Written = movie.Size;
  Ended(AIndex, ANowMs, TState::Done);
}

void TRunProgressMeter::Kept(int AIndex, std::int64_t ANowMs)
{
  Ended(AIndex, ANowMs, TState::Kept);
}

void TRunProgressMeter::Failed(int AIndex, std::int64_t ANowMs)
{
  Ended(AIndex, ANowMs, TState::Failed);
}

void TRunProgressMeter::Skipped(int AIndex, std::int64_t ANowMs)
{
  Ended(AIndex, ANowMs, TState::Skipped);
}

// What a movie that did not end done wrote was written all the same: the
// speed keeps counting it, the bytes done of the total do not.
void TRunProgressMeter::Ended(int AIndex, std::int64_t ANowMs, TState AState)
{
  FMovies[AIndex].State = AState;
  FSpeed.Add(ANowMs, BytesWritten());
}

std::int64_t TRunProgressMeter::BytesWritten() const
{
  std::int64_t written = 0;
  for (const auto &[index, movie] : FMovies)
    written += movie.Written;
  return written;
}

TRunProgress TRunProgressMeter::Progress() const
{
  TRunProgress progress;
  progress.Running = FRunning;
  progress.MoviesTotal = static_cast<int>(FMovies.size());
  for (const auto &[index, movie] : FMovies) {
    switch (movie.State) {
    case TState::Failed:
      ++progress.MoviesFailed;
      continue;
    case TState::Skipped:
      ++progress.MoviesSkipped;
      continue;
    case TState::Kept:
      ++progress.MoviesDone;
      continue;
    case TState::Done:
      ++progress.MoviesDone;
      break;
    case TState::Waiting:
      break;
    }
    progress.BytesDone += movie.Written;
    if (movie.Size >= 0)
      progress.BytesTotal += movie.Size;
    else
      progress.BytesTotalPartial = true;
  }
  if (!FRunning)
    return progress;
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
  const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                        .arg(seconds / 60 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + u':' + minutesAndSeconds : minutesAndSeconds;
}
