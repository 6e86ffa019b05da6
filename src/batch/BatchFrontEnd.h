// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the batch needs of the program around it: the window, the command
// line or a test. Everything here is called on the thread that runs the
// batch, never on the worker thread that writes the images.

#include "batch/ImageSizePlan.h"
#include "batch/RunProgress.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// How a movie's turn in the run ended.
enum class TJobEnd : std::uint8_t { Done, Failed, Skipped, Stopped };

class IBatchFrontEnd {
public:
  virtual ~IBatchFrontEnd() = default;

  // Called once per chunk written, after the row's figures: a front-end
  // without an event loop of its own (the command line) takes its Stop here.
  // An exception leaving this call fails the image being written.
  virtual void ProcessEvents() = 0;
  virtual void ShowEndMessage(const QString &AText, const QString &ACaption) = 0;
  // Disables what must not run during a batch and enables Stop.
  virtual void SetBusy(bool ABusy) = 0;
  virtual void SetWaitCursor(bool AWait) = 0;
  // A movie failed and the run goes on with the next one (keep-going runs
  // only; otherwise the failure ends the run as an exception).
  virtual void ShowJobFailure(int ARow, const QString &AMessage)
  {
    (void)ARow;
    (void)AMessage;
  }

  // The run has started and named every entry's image, in list order,
  // with each image's planned size; ShowJobStart and the end of each job
  // name the same paths.
  virtual void ShowJobImages(const QStringList &AImagePaths, const QList<TPlannedSize> &ASizes)
  {
    (void)AImagePaths;
    (void)ASizes;
  }
  // The run turns to row ARow; its image goes to AImagePath.
  virtual void ShowJobStart(int ARow, const QString &AImagePath)
  {
    (void)ARow;
    (void)AImagePath;
  }
  // Every row the run turns to ends here once: done, failed (AMessage: why),
  // skipped (AMessage: the reason, such as another worker's claim) or
  // stopped. After ShowJobFailure for a failure the run goes on from.
  virtual void ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage)
  {
    (void)ARow;
    (void)AEnd;
    (void)AMessage;
  }
  // The figures behind the row's cells, after each chunk written
  // (AChecking false) or checked (true).
  virtual void ShowJobFigures(int ARow, bool AChecking, std::int64_t ATotal, std::int64_t APosition)
  {
    (void)ARow;
    (void)AChecking;
    (void)ATotal;
    (void)APosition;
  }
  // How far the whole run has come; after every chunk and every movie.
  virtual void ShowRunProgress(const TRunProgress &AProgress) { (void)AProgress; }
  // What a row's planned size means for the user (larger than the size
  // limit, or no size to be had), or empty text: nothing to say.
  virtual void ShowSizeWarning(int ARow, const QString &AWarning)
  {
    (void)ARow;
    (void)AWarning;
  }
  // Plan every listed movie's image size in the background as soon as it is
  // listed (the window); off: sizes are planned when a run starts.
  virtual bool PlanSizesInBackground() const { return false; }
  // No image may be larger (image/MaxImageSize.h); none unless asked for.
  virtual std::optional<std::uint64_t> MaxImageSize() const { return std::nullopt; }
  // Store each 3D clip's .ssif once with its streams, as on the disc.
  virtual bool ShareInterleaved() const { return true; }
  // Keep an image that stands complete under its name when it holds its
  // movie folder as it is now (and, with verification, passes its check).
  virtual bool SkipExisting() const { return false; }
  // How long another worker's claim on an image may go without a heartbeat
  // before this run takes it over.
  virtual std::int64_t ClaimTimeoutSeconds() const { return 600; }

  // Complete missing BDMV sub-folders before imaging.
  virtual bool ForceBDMVFolder() const = 0;
  // Replace spaces by '.' in image names; asked when a run starts, which
  // names every image at once.
  virtual bool SpaceToDot() const = 0;
  // Verify every image against its folder before it takes its name; off
  // unless the user asks for it.
  virtual bool VerifyAfterWrite() const { return false; }
  // The output folder as the user typed it.
  virtual QString ISOPathText() const = 0;
  // Label each image after its disc (MovieVolumeLabel) rather than VolumeName.
  virtual bool VolumeNameFromMovie() const { return false; }
  // What to leave out of every image: patterns matched against paths
  // relative to the movie folder (udf/PathPatterns.h).
  virtual QStringList ExcludePatterns() const { return {}; }
  // Search dropped and added folders on a thread of their own (the window):
  // DropFolders then returns at once and the list changes when the search
  // has ended. Off: DropFolders searches before it returns (the command
  // line, the core's tests).
  virtual bool SearchInBackground() const { return false; }
  // A background search has started (true) or ended, stopped or not (false).
  virtual void SetSearching(bool ASearching) { (void)ASearching; }
  // Warnings about the movie of row ARow, given before its image is built;
  // the image is built all the same.
  virtual void ShowJobWarnings(int ARow, const QStringList &AWarnings)
  {
    (void)ARow;
    (void)AWarnings;
  }
};
