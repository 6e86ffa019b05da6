// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What `ostrail-cli batch` prints before and after the run.

#include "batch/Batch.h"

#include <QString>

#include "batch/JsonEvents.h"

#include <cstdio>

// The numbered job list with the image path of every movie (AImagePaths,
// in list order, as the run plans them).
void PrintJobList(std::FILE *AOut, const TBDMVFolderList &AFolders, const QString &AOutputPrefix,
                  const QStringList &AImagePaths);

// The same as one JSON event: {"event":"jobs","output":...,"jobs":[{"index",
// "folder","image"}...]}.
void WriteJobListEvent(std::FILE *AOut, const TBDMVFolderList &AFolders, const QString &AOutputPrefix,
                       const QStringList &AImagePaths);

// One line per movie: done (with its image), skipped (with the reason),
// failed (with the reason), or not started; with AOnlyNotDone the done ones
// are left out (--quiet). True when every movie was imaged or skipped.
bool PrintSummary(std::FILE *AOut, const TBatch &ABatch, const IJobGrid &AGrid, bool AOnlyNotDone = false);

// How the movies of the run ended.
TRunCounts CountRun(const TBatch &ABatch, const IJobGrid &AGrid);
