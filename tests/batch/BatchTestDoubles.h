// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stand-ins for what surrounds the batch: a clock the test moves, a
// front-end that records what the batch asked of it, and an image builder
// that reports scripted chunks through the real progress handler.

#include "batch/BatchFrontEnd.h"
#include "batch/MonotonicClock.h"
#include "image/IsoBuilder.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TFakeClock : public IMonotonicClock {
public:
  std::int64_t NowMs() const override { return FNow; }
  void Set(std::int64_t AMs) { FNow = AMs; }

private:
  std::int64_t FNow = 1'000'000;
};

class TTestFrontEnd : public IBatchFrontEnd {
public:
  void ProcessEvents() override;
  void ShowEndMessage(const QString &AText, const QString &ACaption) override;
  void SetBusy(bool ABusy) override;
  void SetWaitCursor(bool AWait) override;
  void ShowJobFailure(int ARow, const QString &AMessage) override;
  bool ForceBDMVFolder() const override { return FForceBDMVFolder; }
  bool SpaceToDot() const override { return FSpaceToDot; }
  QString ISOPathText() const override { return FISOPath; }
  bool VerifyAfterWrite() const override { return FVerifyAfterWrite; }
  bool VolumeNameFromMovie() const override { return FVolumeNameFromMovie; }
  QStringList ExcludePatterns() const override { return FExcludePatterns; }
  void ShowJobWarnings(int ARow, const QStringList &AWarnings) override;
  void ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage) override;

  bool FForceBDMVFolder = false;
  bool FVerifyAfterWrite = false;
  bool FVolumeNameFromMovie = false;
  QStringList FExcludePatterns;
  bool FSpaceToDot = false;
  QString FISOPath;
  std::function<void()> FOnProcessEvents;

  int FPumps = 0;
  bool FBusy = false;
  bool FWaitCursor = false;
  QStringList FLog; // "busy on", "cursor off", "message <caption>: <text>", "warning <row>: <text>", ...
  QStringList FEnds; // "<row> done", "<row> skipped: <reason>", ...
};

struct TBuildCall {
  std::string Folder;
  std::string IsoFile;
  std::string VolumeName;
  std::vector<std::string> ExcludedPaths;
  std::thread::id Thread; // the thread Build ran on
};

// One image of ATotalSize bytes written in chunks: after each chunk the clock
// is set to that chunk's time and the progress handler is called; a stop
// request fails the image after that call, as the real builder does. The
// image file gets a few bytes, so the batch can see which file it is.
class TScriptedBuilder : public IIsoBuilder {
public:
  struct TChunk {
    std::int64_t Position;
    std::int64_t AtMs; // relative to the clock when Build starts
  };

  TScriptedBuilder(TFakeClock &AClock, std::int64_t ATotalSize, std::vector<TChunk> AChunks, std::int64_t ADoneAtMs);

  void Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName) override;
  void Abort() override {}
  TProgressNotifyEvent GetOnProgress() const override { return FOnProgress; }
  void SetOnProgress(TProgressNotifyEvent AValue) override { FOnProgress = std::move(AValue); }
  void SetUDFRevision(TUDFRevision AValue) override { FRevision = AValue; }
  void SetExcludedPaths(std::vector<std::string> APaths) override { FExcludedPaths = std::move(APaths); }
  void SetImageCheck(TImageCheck AValue) override { FImageCheck = std::move(AValue); }
  void SetOnCheckProgress(TProgressNotifyEvent AValue) override { FOnCheckProgress = std::move(AValue); }
  void SetOnNote(std::function<void(const std::string &)> AValue) override { FOnNote = std::move(AValue); }

  std::vector<TBuildCall> FCalls;
  TImageCheck FImageCheck; // as the batch set it; never run by this builder
  TProgressNotifyEvent FOnCheckProgress;
  TUDFRevision FRevision = TUDFRevision::udfDefault;
  std::vector<std::string> FExcludedPaths; // as set for the latest Build
  // Chunk durations per Build, in call order, when they differ from the default.
  std::vector<std::int64_t> FDoneAtMsPerCall;
  // Runs first in every Build, with the image path and the note handler:
  // where a test makes a Build skip or note something.
  std::function<void(const std::string &AIsoFile, const std::function<void(const std::string &)> &ANote)>
      FBeforeBuild;
  std::function<void(const std::string &)> FOnNote;

private:
  TFakeClock &FClock;
  std::int64_t FTotalSize;
  std::vector<TChunk> FChunks;
  std::int64_t FDoneAtMs;
  TProgressNotifyEvent FOnProgress;
};
