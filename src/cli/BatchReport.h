#pragma once

// What `ostrail-cli batch` prints before and after the run.

#include "batch/Batch.h"

#include <QString>

#include <cstdio>

// The numbered job list with the image name each movie is expected to get.
void PrintJobList(std::FILE *AOut, const TBatch &ABatch, const QString &AOutputPrefix, bool ASpaceToDot);

// One line per movie: done (with its image), failed (with the reason), or
// not started; with AOnlyNotDone the done ones are left out (--quiet). True
// when every movie was imaged.
bool PrintSummary(std::FILE *AOut, const TBatch &ABatch, const IJobGrid &AGrid, bool AOnlyNotDone = false);
