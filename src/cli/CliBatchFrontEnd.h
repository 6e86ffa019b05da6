#pragma once

// The batch's front-end on a terminal: options come from the command line
// (or the stored settings), the "event pump" shows the running job's row and
// turns Ctrl+C into Stop.

#include "batch/BatchFrontEnd.h"
#include "batch/JobGrid.h"
#include "cli/ProgressLine.h"
#include "image/SsifSharing.h"

#include <QString>
#include <QStringList>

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
  // No progress line and no notes; warnings and failures still print.
  bool Quiet = false;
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
  bool VolumeNameFromMovie() const override { return FOptions.VolumeNameFromMovie; }
  QStringList ExcludePatterns() const override { return FOptions.ExcludePatterns; }
  bool ForceBDMVFolder() const override { return FOptions.CompleteBDMV; }
  bool SpaceToDot() const override { return FOptions.SpaceToDot; }
  bool VerifyAfterWrite() const override { return FOptions.Verify; }
  QString ISOPathText() const override { return FOptions.OutputFolderText; }

private:
  void TakeInterrupt();
  void ShowCurrentRow();

  const IJobGrid &FGrid;
  TCliBatchOptions FOptions;
  TBatch *FBatch = nullptr;
  TProgressLine FLine;
  QString FShown;
  int FShownRow = 0;
  bool FStopAnnounced = false;
};

// "[2/5]  37.5%  12.34 GiB  85.12 MiB/s  14 s  Film": the figures of job row ARow.
QString FormatJobProgress(const IJobGrid &AGrid, int ARow);
