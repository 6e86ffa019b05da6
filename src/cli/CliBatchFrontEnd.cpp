#include "cli/CliBatchFrontEnd.h"

#include "batch/Batch.h"
#include "batch/JobRow.h"
#include "batch/NativePath.h"
#include "cli/Interrupt.h"
#include "cli/SkippedFiles.h"
#include "cli/SsifSharingLines.h"

#include <cstdio>

using namespace JobRow;

TCliBatchFrontEnd::TCliBatchFrontEnd(const IJobGrid &AGrid, const TCliBatchOptions &AOptions)
    : FGrid(AGrid), FOptions(AOptions), FLine(stderr)
{
}

void TCliBatchFrontEnd::ProcessEvents()
{
  TakeInterrupt();
  ShowCurrentRow();
}

void TCliBatchFrontEnd::ShowEndMessage(const QString &AText, const QString &)
{
  FLine.Finish();
  if (FOptions.Quiet)
    return;
  // The lines below the first repeat the warnings already shown on stderr
  // beside their rows.
  std::printf("%s\n", AText.section(u'\n', 0, 0).toUtf8().constData());
  std::fflush(stdout);
}

void TCliBatchFrontEnd::ShowJobFailure(int ARow, const QString &AMessage)
{
  FLine.Finish();
  std::fprintf(stderr, "[%d/%d] failed: %s: %s\nGoing on with the next movie.\n", ARow, FGrid.RowCount() - 1,
               ToNativePath(FGrid.Cells(ColName, ARow)).c_str(), AMessage.toUtf8().constData());
  std::fflush(stderr);
}

void TCliBatchFrontEnd::ShowSkippedFiles(const std::vector<std::string> &APaths)
{
  FLine.Finish();
  if (FOptions.Quiet)
    return;
  PrintSkippedFiles(stderr, APaths);
}

void TCliBatchFrontEnd::ShowLeftOutFiles(const std::vector<std::string> &APaths)
{
  FLine.Finish();
  if (FOptions.Quiet)
    return;
  PrintLeftOutFiles(stderr, APaths);
}

void TCliBatchFrontEnd::ShowSsifSharing(const TSsifSharing &ASharing)
{
  FLine.Finish();
  if (FOptions.Quiet)
    return;
  PrintSsifSharing(stderr, ASharing);
}

void TCliBatchFrontEnd::ShowJobWarnings(int ARow, const QStringList &AWarnings)
{
  FLine.Finish();
  for (const QString &warning : AWarnings)
    std::fprintf(stderr, "[%d/%d] warning: %s: %s\n", ARow, FGrid.RowCount() - 1,
                 ToNativePath(FGrid.Cells(ColName, ARow)).c_str(), warning.toUtf8().constData());
  std::fflush(stderr);
}

// The signal handler only counts; the Stop itself must happen on this thread.
void TCliBatchFrontEnd::TakeInterrupt()
{
  if (FStopAnnounced || InterruptCount() == 0 || FBatch == nullptr)
    return;
  FBatch->acStopExecute();
  FStopAnnounced = true;
  FLine.Finish();
  std::fputs("Stopping: the current image will not be finished (press Ctrl+C again to quit at once).\n", stderr);
}

void TCliBatchFrontEnd::ShowCurrentRow()
{
  if (FOptions.Quiet || FBatch == nullptr || FBatch->CurRow() < 1)
    return;
  const QString text = FormatJobProgress(FGrid, FBatch->CurRow());
  if (text == FShown)
    return;
  // Each movie keeps its last line; the next one starts a new line.
  if (FBatch->CurRow() != FShownRow)
    FLine.Finish();
  FShown = text;
  FShownRow = FBatch->CurRow();
  FLine.Show(ToNativePath(text));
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
