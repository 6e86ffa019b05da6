// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What `ostrail-cli batch` prints before and after the run.

#include "batch/Batch.h"

#include <QString>

#include "batch/JsonEvents.h"

#include <cstdint>
#include <cstdio>
#include <optional>

// What the job list says of each movie: its image (AImagePaths, in list
// order, as the run plans them) and the image's planned size (ASizes),
// against the size limit when there is one.
struct TJobList {
  const TBDMVFolderList &Folders;
  QString OutputPrefix;
  QStringList ImagePaths;
  QList<TPlannedSize> Sizes;
  std::optional<std::uint64_t> MaxSize;
};

// The numbered job list: each movie's image, its size and the smallest disc
// it fits on, then the total.
void PrintJobList(std::FILE *AOut, const TJobList &AList);

// The same as one JSON event: {"event":"jobs","output":...,"total_size":...,
// "jobs":[{"index","folder","image","size","disc"}...]}.
void WriteJobListEvent(std::FILE *AOut, const TJobList &AList);

// One line per movie: done (with its image), skipped (with the reason),
// failed (with the reason), or not started; with AOnlyNotDone the done ones
// are left out (--quiet). True when every movie was imaged or skipped.
bool PrintSummary(std::FILE *AOut, const TBatch &ABatch, const IJobGrid &AGrid, bool AOnlyNotDone = false);

// How the movies of the run ended.
TRunCounts CountRun(const TBatch &ABatch, const IJobGrid &AGrid);
