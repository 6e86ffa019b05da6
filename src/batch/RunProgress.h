// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How far the whole list has come: movies and bytes done of all listed,
// and during a run the speed over the last seconds and the time left at
// that speed. The sizes are the images' planned sizes until each image's
// own build tells its real one; a movie that fails, is skipped or whose
// image was there already leaves the bytes' total, so the time left counts
// only what is still to be written.

#include "batch/SpeedWindow.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

struct TRunProgress {
  bool Running = false;
  int MoviesTotal = 0;
  int MoviesDone = 0; // built, or kept up to date; in this run or before
  int MoviesFailed = 0;
  int MoviesSkipped = 0; // another worker's
  std::int64_t BytesDone = 0;
  std::int64_t BytesTotal = 0;
  // Some sizes were not known (a movie that could not be planned): the
  // total is too small by theirs.
  bool BytesTotalPartial = false;
  // During a run only.
  std::optional<double> BytesPerSecond;
  std::optional<std::int64_t> SecondsLeft;
};

class TRunProgressMeter {
public:
  // A new list of ACount movies (indexes from 0), none done, no size known.
  void Reset(int ACount);
  // The planned size of AIndex (-1: it could not be planned).
  void SetSize(int AIndex, std::int64_t ASize);
  // A run starts: it is to make the movies of ATodo (index -> planned size,
  // -1 for unknown); every other movie is done already.
  void StartRun(std::int64_t ANowMs, const std::map<int, std::int64_t> &ATodo);
  // The build of AIndex reports APosition of ATotal bytes written.
  void Written(int AIndex, std::int64_t ANowMs, std::int64_t ATotal, std::int64_t APosition);
  // How the turn of AIndex ended.
  void Done(int AIndex, std::int64_t ANowMs);
  void Kept(int AIndex, std::int64_t ANowMs); // its image was up to date
  void Failed(int AIndex, std::int64_t ANowMs);
  void Skipped(int AIndex, std::int64_t ANowMs);
  // The figures; Running from StartRun to EndRun.
  TRunProgress Progress() const;
  void EndRun() { FRunning = false; }

private:
  enum class TState : std::uint8_t { Waiting, Done, Kept, Failed, Skipped };
  struct TMovie {
    std::int64_t Size = -1;
    std::int64_t Written = 0;
    TState State = TState::Waiting;
  };
  void Ended(int AIndex, std::int64_t ANowMs, TState AState);
  std::int64_t BytesWritten() const;

  std::map<int, TMovie> FMovies;
  TSpeedWindow FSpeed;
  bool FRunning = false;
};

// "1:02:03" or "2:03": hours only where there are any.
QString DurationText(std::int64_t ASeconds);
