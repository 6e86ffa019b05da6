// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The batch's front-end on a terminal: options come from the command line
// (or the stored settings), the "event pump" shows the running job's row and
// turns Ctrl+C into Stop.

#include "batch/BatchFrontEnd.h"
#include "batch/JobGrid.h"
#include "batch/JsonEvents.h"
#include "cli/ProgressLine.h"
#include "image/SsifSharing.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TBatch;

struct TCliBatchOptions {
  QString OutputFolderText;
  bool SpaceToDot = false;
  bool CompleteBDMV = true;
  bool VolumeNameFromMovie = false;
  QStringList ExcludePatterns;
  bool Verify = false;
  bool SkipExisting = false;
  std::int64_t ClaimTimeoutSeconds = 600;
  // JSON Lines on stdout (batch/JsonEvents.h) instead of text, and no
  // progress line on stderr.
  bool Json = false;
  // No progress line and no notes; warnings and failures still print.
  bool Quiet = false;
  std::optional<std::uint64_t> MaxSize;
  bool ShareSsif = true;
};

class TCliBatchFrontEnd : public IBatchFrontEnd {
public:
  TCliBatchFrontEnd(const IJobGrid &AGrid, const TCliBatchOptions &AOptions);

  void SetBatch(TBatch *ABatch) { FBatch = ABatch; }
  // Ends an open progress line so that further output starts on its own line.
  void FinishProgress() { FLine.Finish(); }

  void ProcessEvents() override;
  void ShowEndMessage(const QString &AText, const QString &ACaption) override;
  void SetBusy(bool) override {}
  void SetWaitCursor(bool) override {}
  void ShowJobFailure(int ARow, const QString &AMessage) override;
  // Special files the scan of the current movie left out.
  void ShowSkippedFiles(const std::vector<std::string> &APaths);
  // What the --exclude patterns left out of the current movie's image.
  void ShowLeftOutFiles(const std::vector<std::string> &APaths);
  // The current movie's .ssif files, stored once or in full.
  void ShowSsifSharing(const TSsifSharing &ASharing);
  void ShowJobWarnings(int ARow, const QStringList &AWarnings) override;
  // The job list (or the jobs event), with the images the run planned.
  void ShowJobImages(const QStringList &AImagePaths, const QList<TPlannedSize> &ASizes) override;
  void ShowJobStart(int ARow, const QString &AImagePath) override;
  void ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage) override;
  void ShowJobFigures(int ARow, bool AChecking, std::int64_t ATotal, std::int64_t APosition) override;
  bool SkipExisting() const override { return FOptions.SkipExisting; }
  std::int64_t ClaimTimeoutSeconds() const override { return FOptions.ClaimTimeoutSeconds; }
  bool VolumeNameFromMovie() const override { return FOptions.VolumeNameFromMovie; }
  QStringList ExcludePatterns() const override { return FOptions.ExcludePatterns; }
  bool ForceBDMVFolder() const override { return FOptions.CompleteBDMV; }
  bool SpaceToDot() const override { return FOptions.SpaceToDot; }
  bool VerifyAfterWrite() const override { return FOptions.Verify; }
  std::optional<std::uint64_t> MaxImageSize() const override { return FOptions.MaxSize; }
  bool ShareInterleaved() const override { return FOptions.ShareSsif; }
  void ShowRunProgress(const TRunProgress &AProgress) override;
  QString ISOPathText() const override { return FOptions.OutputFolderText; }

private:
  void TakeInterrupt();
  void ShowCurrentRow();
  void ShowBuildNotes(const std::vector<std::string> &ALines);
  void ShowJsonNotes(const QStringList &AMessages);
  QString Folder(int ARow) const;
  std::int64_t Seconds() const;

  const IJobGrid &FGrid;
  TCliBatchOptions FOptions;
  TBatch *FBatch = nullptr;
  TProgressLine FLine;
  QString FShown;
  int FShownRow = 0;
  bool FStopAnnounced = false;
  bool FJobOpen = false; // between a movie's start and its end
  bool FJobStopped = false; // the latest movie ended stopped, its image unfinished
  std::chrono::steady_clock::time_point FJobStarted;
  QString FJobImage;
  TProgressThrottle FThrottle;
  bool FThrottleChecking = false;
  TRunProgress FRunProgress;
};

// "[2/5]  37.5%  12.34 GiB  85.12 MiB/s  14 s  Film": the figures of job row ARow.
QString FormatJobProgress(const IJobGrid &AGrid, int ARow);
// "all 1/5 movies, 20.12 of 80.00 GiB (25.2%), 0:12:34 left": the run as a whole.
QString FormatRunProgress(const TRunProgress &AProgress);
