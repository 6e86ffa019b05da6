// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliBatchFrontEnd.h"

#include "batch/Batch.h"
#include "batch/ImageName.h"
#include "batch/JobRow.h"
#include "batch/NativePath.h"
#include "cli/BatchReport.h"
#include "cli/Interrupt.h"
#include "cli/SkippedFiles.h"

#include <cstdio>

using namespace JobRow;

TCliBatchFrontEnd::TCliBatchFrontEnd(const IJobGrid &AGrid, const TCliBatchOptions &AOptions)
    : FGrid(AGrid), FOptions(AOptions), FLine(stderr)
{
}

void TCliBatchFrontEnd::ProcessEvents()
{
  TakeInterrupt();
  if (!FOptions.Json)
    ShowCurrentRow();
}

// The window's end message is the window's, in its language: the command
// line speaks English, and its warnings were shown beside their rows.
void TCliBatchFrontEnd::ShowEndMessage(const QString &, const QString &)
{
  if (FOptions.Json)
    return; // the summary event ends the output
  FLine.Finish();
  if (FOptions.Quiet)
    return;
  std::fputs("End of the run.\n", stdout);
  std::fflush(stdout);
}

void TCliBatchFrontEnd::ShowJobFailure(int ARow, const QString &AMessage)
{
  if (FOptions.Json)
    return; // its end event says it
  FLine.Finish();
  std::fprintf(stderr, "[%d/%d] failed: %s: %s\nGoing on with the next movie.\n", ARow, FGrid.RowCount() - 1,
               ToNativePath(FGrid.Cells(ColName, ARow)).c_str(), ToNativePath(AMessage).c_str());
  std::fflush(stderr);
}

void TCliBatchFrontEnd::ShowSkippedFiles(const std::vector<std::string> &APaths)
{
  ShowBuildNotes(SkippedFileLines(APaths));
}

void TCliBatchFrontEnd::ShowLeftOutFiles(const std::vector<std::string> &APaths)
{
  ShowBuildNotes(LeftOutFileLines(APaths));
}

void TCliBatchFrontEnd::ShowSsifSharing(const TSsifSharing &ASharing)
{
  ShowBuildNotes(SsifSharingLines(ASharing));
}

// Called on the build's thread; a JSON line goes out whole all the same.
void TCliBatchFrontEnd::ShowBuildNotes(const std::vector<std::string> &ALines)
{
  if (FOptions.Json) {
    QStringList messages;
    for (const std::string &line : ALines)
      messages.append(FromNativePath(line));
    ShowJsonNotes(messages);
    return;
  }
  FLine.Finish();
  if (FOptions.Quiet)
    return;
  for (const std::string &line : ALines)
    std::fprintf(stderr, "ostrail-cli: %s\n", line.c_str());
  std::fflush(stderr);
}

void TCliBatchFrontEnd::ShowJobWarnings(int ARow, const QStringList &AWarnings)
{
  if (FOptions.Json) {
    for (const QString &warning : AWarnings)
      WriteJsonLine(stdout, WarningEvent(ARow, Folder(ARow), warning));
    return;
  }
  FLine.Finish();
  for (const QString &warning : AWarnings)
    std::fprintf(stderr, "[%d/%d] warning: %s: %s\n", ARow, FGrid.RowCount() - 1,
                 ToNativePath(FGrid.Cells(ColName, ARow)).c_str(), ToNativePath(warning).c_str());
  std::fflush(stderr);
}

void TCliBatchFrontEnd::ShowJobImages(const QStringList &AImagePaths, const QList<TPlannedSize> &ASizes)
{
  if (FBatch == nullptr)
    return;
  const TJobList list{FBatch->BDMVFolders(), OutputFolderPrefix(FOptions.OutputFolderText), AImagePaths, ASizes,
                      FOptions.MaxSize};
  if (FOptions.Json)
    WriteJobListEvent(stdout, list);
  else if (!FOptions.Quiet)
    PrintJobList(stdout, list);
}

void TCliBatchFrontEnd::ShowRunProgress(const TRunProgress &AProgress)
{
  FRunProgress = AProgress;
}

void TCliBatchFrontEnd::ShowJobStart(int ARow, const QString &AImagePath)
{
  // A stop that came after the last image's last progress report (a closed
  // output met by a line between images) is taken before this one begins.
  TakeInterrupt();
  FJobOpen = true;
  FJobStarted = std::chrono::steady_clock::now();
  FJobImage = AImagePath;
  FThrottle.Reset();
  FThrottleChecking = false;
  if (FOptions.Json)
    WriteJsonLine(stdout, StartEvent(ARow, Folder(ARow), AImagePath));
}

void TCliBatchFrontEnd::ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage)
{
  FJobOpen = false;
  FJobStopped = AEnd == TJobEnd::Stopped;
  if (FOptions.Json) {
    // The builder's own wording of a stop ("User abort 2") is not for people.
    const QString message = AEnd == TJobEnd::Stopped ? QStringLiteral("the run was stopped") : AMessage;
    WriteJsonLine(stdout, EndEvent(ARow, Folder(ARow), FJobImage, JobEndName(AEnd), message, Seconds()));
    return;
  }
  if (AEnd != TJobEnd::Skipped)
    return; // the progress line, the failure and the summary say the rest
  FLine.Finish();
  std::fprintf(stderr, "[%d/%d] skipped: %s: %s\n", ARow, FGrid.RowCount() - 1, ToNativePath(Folder(ARow)).c_str(),
               ToNativePath(AMessage).c_str());
  std::fflush(stderr);
  // Its row holds no figures to show: this line says all there is.
  FShownRow = ARow;
  FShown = FormatJobProgress(FGrid, ARow);
}

void TCliBatchFrontEnd::ShowJobFigures(int ARow, bool AChecking, std::int64_t ATotal, std::int64_t APosition)
{
  if (!FOptions.Json)
    return;
  if (AChecking != FThrottleChecking) {
    FThrottle.Reset();
    FThrottleChecking = AChecking;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  if (FThrottle.Due(now, ATotal, APosition))
    WriteJsonLine(stdout, ProgressEvent(ARow, AChecking ? "check" : "write", ATotal, APosition));
}

void TCliBatchFrontEnd::ShowJsonNotes(const QStringList &AMessages)
{
  const int row = FBatch != nullptr ? FBatch->CurRow() : 0;
  for (const QString &message : AMessages)
    WriteJsonLine(stdout, NoteEvent(row, Folder(row), message));
}

QString TCliBatchFrontEnd::Folder(int ARow) const
{
  return ARow > 0 && ARow < FGrid.RowCount() ? FGrid.Cells(ColName, ARow) : QString();
}

std::int64_t TCliBatchFrontEnd::Seconds() const
{
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FJobStarted).count();
}

// The signal handler only counts; the Stop itself must happen on this thread.
void TCliBatchFrontEnd::TakeInterrupt()
{
  if (FStopAnnounced || InterruptCount() == 0 || FBatch == nullptr)
    return;
  FBatch->acStopExecute();
  FStopAnnounced = true;
  FLine.Finish();
  // Only what is true: an image is lost only when one was being made.
  const char *cause = OutputLost() ? " (the output was closed)" : "";
  if (FJobOpen)
    std::fprintf(stderr, "Stopping%s: the current image will not be finished (press Ctrl+C again to quit at once).\n",
                 cause);
  else if (FJobStopped)
    // The build saw the signal first and has ended its image unfinished.
    std::fprintf(stderr, "Stopping%s: the current image was not finished.\n", cause);
  else if (FBatch->IsRunning())
    std::fprintf(stderr, "Stopping%s before the next image: every image so far is finished.\n", cause);
  else
    std::fprintf(stderr, "Stopped%s after the run: every image it made is finished.\n", cause);
  std::fflush(stderr);
}

// Only a movie being made has figures to show: one that ended before its
// first chunk (a failure before writing) shows none, not an empty line.
void TCliBatchFrontEnd::ShowCurrentRow()
{
  if (FOptions.Quiet || FBatch == nullptr || FBatch->CurRow() < 1 || !FJobOpen ||
      FGrid.Cells(ColDone, FBatch->CurRow()).isEmpty())
    return;
  QString text = FormatJobProgress(FGrid, FBatch->CurRow());
  // The whole run's figures, where the line is rewritten in place; a log
  // gets one line per percent of each movie and needs no more.
  if (FLine.IsTerminal() && FRunProgress.MoviesTotal > 1)
    text += QStringLiteral("  |  ") + FormatRunProgress(FRunProgress);
  if (text == FShown)
    return;
  // Each movie keeps its last line; the next one starts a new line.
  if (FBatch->CurRow() != FShownRow)
    FLine.Finish();
  FShown = text;
  FShownRow = FBatch->CurRow();
  FLine.Show(ToNativePath(text));
}

QString FormatRunProgress(const TRunProgress &AProgress)
{
  const double gib = 1024.0 * 1024.0 * 1024.0;
  QString text = QStringLiteral("all %1/%2 movies, %3 of %4%5 GiB")
                     .arg(AProgress.MoviesDone)
                     .arg(AProgress.MoviesTotal)
                     .arg(static_cast<double>(AProgress.BytesDone) / gib, 0, 'f', 2)
                     .arg(AProgress.BytesTotalPartial ? QStringLiteral("at least ") : QString())
                     .arg(static_cast<double>(AProgress.BytesTotal) / gib, 0, 'f', 2);
  if (AProgress.BytesTotal > 0)
    text += QStringLiteral(" (%1%)").arg(100.0 * static_cast<double>(AProgress.BytesDone) /
                                             static_cast<double>(AProgress.BytesTotal),
                                         0, 'f', 1);
  if (AProgress.SecondsLeft)
    text += QStringLiteral(", ") + DurationText(*AProgress.SecondsLeft) + QStringLiteral(" left");
  return text;
}

QString FormatJobProgress(const IJobGrid &AGrid, int ARow)
{
  const QString folder = AGrid.Cells(ColName, ARow);
  const QString speed = AGrid.Cells(ColSpeed, ARow);
  return u'[' + QString::number(ARow) + u'/' + QString::number(AGrid.RowCount() - 1) + QStringLiteral("] ") +
         AGrid.Cells(ColDone, ARow).rightJustified(6) + QStringLiteral("  ") + AGrid.Cells(ColSize, ARow) +
         QStringLiteral(" GiB  ") + (speed.isEmpty() ? QStringLiteral("-") : speed) + QStringLiteral(" MiB/s  ") +
         AGrid.Cells(ColElapsed, ARow) + QStringLiteral(" s  ") + folder.mid(folder.lastIndexOf(u'/') + 1);
}
