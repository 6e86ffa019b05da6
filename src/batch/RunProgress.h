// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How far a whole run has come: movies and bytes done of what the run
// set out to do, the speed over the last seconds and the time left at that
// speed. The sizes are the images' planned sizes until each image's own
// build tells its real one; a movie that fails or is skipped leaves the
// total, so the time left counts only what is still to be written.

#include "batch/SpeedWindow.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

struct TRunProgress {
  int MoviesDone = 0; // the movies the run has finished with, however
  int MoviesTotal = 0;
  std::int64_t BytesDone = 0;
  std::int64_t BytesTotal = 0;
  // Some sizes were not known (a movie that could not be planned): the
  // total is too small by theirs.
  bool BytesTotalPartial = false;
  std::optional<double> BytesPerSecond;
  std::optional<std::int64_t> SecondsLeft;
};

class TRunProgressMeter {
public:
  // A run of the movies AIndex -> planned image size (-1: unknown).
  void Start(std::int64_t ANowMs, const std::map<int, std::int64_t> &APlannedSizes);
  // The build of AIndex reports APosition of ATotal bytes written.
  void Written(int AIndex, std::int64_t ANowMs, std::int64_t ATotal, std::int64_t APosition);
  // AIndex is done (its image has ATotal bytes; -1: as planned).
  void Done(int AIndex, std::int64_t ANowMs);
  // AIndex failed or was skipped: its bytes leave the total.
  void Dropped(int AIndex, std::int64_t ANowMs);
  TRunProgress Progress() const;

private:
  struct TMovie {
    std::int64_t Size = -1;
    std::int64_t Written = 0;
    bool Finished = false;
    bool Dropped = false;
  };
  std::int64_t BytesDone() const;

  std::map<int, TMovie> FMovies;
  TSpeedWindow FSpeed;
};

// "1:02:03" or "2:03": hours only where there are any.
QString DurationText(std::int64_t ASeconds);
