// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/BatchReport.h"

#include "batch/ImageName.h"
#include "batch/JobRow.h"
#include "batch/NativePath.h"
#include "batch/TextTrim.h"

#include <QSet>

namespace {

std::string Native(const QString &AText)
{
  return ToNativePath(AText);
}

} // namespace

namespace {

bool IsDone(const IJobGrid &AGrid, qsizetype AIndex)
{
  return TrimControl(AGrid.Cells(JobRow::ColDone, static_cast<int>(AIndex) + 1)) == JobRow::DoneText;
}

} // namespace

void PrintJobList(std::FILE *AOut, const TBatch &ABatch, const QString &AOutputPrefix, bool ASpaceToDot)
{
  const TBDMVFolderList &folders = ABatch.BDMVFolders();
  std::fprintf(AOut, "%lld movie folder(s); images go to %s\n", static_cast<long long>(folders.Count()),
               Native(AOutputPrefix).c_str());
  const QStringList images = BatchImageNames(folders, ASpaceToDot);
  for (qsizetype i = 0; i < folders.Count(); ++i)
    std::fprintf(AOut, "%4lld  %s  ->  %s\n", static_cast<long long>(i + 1), Native(folders.At(i)).c_str(),
                 Native(images[i]).c_str());
  std::fflush(AOut);
}

void WriteJobListEvent(std::FILE *AOut, const TBatch &ABatch, const QString &AOutputPrefix, bool ASpaceToDot)
{
  const TBDMVFolderList &folders = ABatch.BDMVFolders();
  const QStringList images = BatchImageNames(folders, ASpaceToDot);
  std::vector<TJsonObject> jobs;
  for (qsizetype i = 0; i < folders.Count(); ++i)
    jobs.push_back(TJsonObject()
                       .Add("index", static_cast<std::int64_t>(i + 1))
                       .Add("folder", folders.At(i))
                       .Add("image", AOutputPrefix + images[i]));
  WriteJsonLine(AOut, TJsonObject().Add("event", "jobs").Add("output", AOutputPrefix).Add("jobs", jobs));
}

TRunCounts CountRun(const TBatch &ABatch, const IJobGrid &AGrid)
{
  TRunCounts counts;
  counts.Total = static_cast<int>(ABatch.BDMVFolders().Count());
  for (qsizetype i = 0; i < counts.Total; ++i) {
    if (IsDone(AGrid, i))
      ++counts.Done;
    else if (!ABatch.SkipReasonOf(i).isEmpty())
      ++counts.Skipped;
    else if (ABatch.WasStopped(i))
      ++counts.Stopped;
    else if (!ABatch.FailureOf(i).isEmpty())
      ++counts.Failed;
    else
      ++counts.NotStarted;
  }
  return counts;
}

bool PrintSummary(std::FILE *AOut, const TBatch &ABatch, const IJobGrid &AGrid, bool AOnlyNotDone)
{
  const TBDMVFolderList &folders = ABatch.BDMVFolders();
  bool allDone = true;
  for (qsizetype i = 0; i < folders.Count(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const std::string folder = Native(folders.At(i));
    if (TrimControl(AGrid.Cells(JobRow::ColDone, row)) == JobRow::DoneText) {
      if (!AOnlyNotDone)
        std::fprintf(AOut, "%4d  done         %s  ->  %s\n", row, folder.c_str(), Native(ABatch.ImagePath(i)).c_str());
      continue;
    }
    const QString skipped = ABatch.SkipReasonOf(i);
    if (!skipped.isEmpty()) {
      std::fprintf(AOut, "%4d  skipped      %s: %s\n", row, folder.c_str(), Native(skipped).c_str());
      continue;
    }
    allDone = false;
    const QString failure = ABatch.FailureOf(i);
    if (ABatch.WasStopped(i))
      std::fprintf(AOut, "%4d  stopped      %s (the run was stopped; no image was written)\n", row, folder.c_str());
    else if (!failure.isEmpty())
      std::fprintf(AOut, "%4d  failed       %s: %s\n", row, folder.c_str(), failure.toUtf8().constData());
    else
      std::fprintf(AOut, "%4d  not started  %s\n", row, folder.c_str());
  }
  std::fflush(AOut);
  return allDone;
}
