// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The events `batch`, `image` and `verify` report with --json, one object
// per line, each with "event" naming its kind. The field names are part of
// the command line's interface (the README lists them): add fields, never
// rename or drop one. "index" counts the movies of a run from 1; the image
// and verify commands leave it out.

#include "batch/BatchFrontEnd.h"
#include "batch/JsonLine.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// "done", "failed", "skipped", "stopped".
const char *JobEndName(TJobEnd AEnd);

TJsonObject StartEvent(int AIndex, const QString &AFolder, const QString &AImage);
// APhase: "write" while the image is written, "check" while it is checked
// (verified) after writing or in `verify`.
TJsonObject ProgressEvent(int AIndex, const char *APhase, std::int64_t ATotal, std::int64_t APosition);
// A warning asks the user to act (or at least to look); a note only tells
// what was done (files left out, a .ssif stored once, what a check found in
// order), so a script can alert on warnings without alerting on every run.
// The text form leaves notes out with --quiet and keeps warnings.
TJsonObject WarningEvent(int AIndex, const QString &AFolder, const QString &AMessage);
TJsonObject NoteEvent(int AIndex, const QString &AFolder, const QString &AMessage);
// AResult: a JobEndName, or for `verify` "passed" or "failed". The message
// (why it failed or was skipped) is left out when empty.
TJsonObject EndEvent(int AIndex, const QString &AFolder, const QString &AImage, const char *AResult,
                     const QString &AMessage, std::int64_t ASeconds);

struct TRunCounts {
  int Total = 0;
  int Done = 0;
  int Failed = 0;
  int Skipped = 0;
  int Stopped = 0;
  int NotStarted = 0;
};
TJsonObject SummaryEvent(const TRunCounts &ACounts, int AExitStatus);

// Progress events at most once a second, the first and the last (100%) of
// each phase always.
class TProgressThrottle {
public:
  bool Due(std::int64_t ANowMs, std::int64_t ATotal, std::int64_t APosition);
  void Reset() { FLastMs = -1; }

private:
  std::int64_t FLastMs = -1;
};
