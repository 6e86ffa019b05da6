// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/BatchReport.h"

#include "batch/JobRow.h"
#include "batch/NativePath.h"
#include "batch/ProgressText.h"
#include "batch/TextTrim.h"
#include "image/MaxImageSize.h"
#include "image/SizeText.h"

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

namespace {

// "    23.28 GiB  BD-25 ": the columns before each movie of the list.
std::string SizeColumns(const TPlannedSize &ASize)
{
  char text[64];
  if (!ASize.Known())
    std::snprintf(text, sizeof text, "%9s GiB  %-7s", "?", "?");
  else
    std::snprintf(text, sizeof text, "%9s GiB  %-7s", Native(SizeText(ASize.Bytes, QLocale::c())).c_str(),
                  Native(DiscText(ASize.Bytes)).c_str());
  return text;
}

struct TTotal {
  std::uint64_t Bytes = 0;
  qsizetype Known = 0;
};

TTotal TotalOf(const QList<TPlannedSize> &ASizes)
{
  TTotal total;
  for (const TPlannedSize &size : ASizes)
    if (size.Known()) {
      total.Bytes += static_cast<std::uint64_t>(size.Bytes);
      ++total.Known;
    }
  return total;
}

} // namespace

void PrintJobList(std::FILE *AOut, const TJobList &AList)
{
  const qsizetype count = AList.Folders.Count();
  std::fprintf(AOut, "%lld movie folder(s); images go to %s\n", static_cast<long long>(count),
               Native(AList.OutputPrefix).c_str());
  for (qsizetype i = 0; i < count; ++i)
    std::fprintf(AOut, "%4lld  %s  %s  ->  %s\n", static_cast<long long>(i + 1),
                 SizeColumns(AList.Sizes.value(i)).c_str(), Native(AList.Folders.At(i)).c_str(),
                 Native(AList.ImagePaths.at(i).mid(AList.OutputPrefix.size())).c_str());
  const TTotal total = TotalOf(AList.Sizes);
  if (total.Known == count)
    std::fprintf(AOut, "total: %s in %lld image(s)\n", SizeText(total.Bytes).c_str(), static_cast<long long>(count));
  else
    std::fprintf(AOut, "total: %s in the %lld image(s) of known size (of %lld)\n", SizeText(total.Bytes).c_str(),
                 static_cast<long long>(total.Known), static_cast<long long>(count));
  // What the list's columns cannot say: why a size is missing, what is too large.
  for (qsizetype i = 0; i < count; ++i) {
    const TPlannedSize size = AList.Sizes.value(i);
    if (!size.Known())
      std::fprintf(AOut, "%4lld  size unknown: %s: %s\n", static_cast<long long>(i + 1),
                   Native(AList.Folders.At(i)).c_str(), Native(size.Error).c_str());
    else if (ExceedsMaxImageSize(AList.MaxSize, size.Bytes))
      std::fprintf(AOut, "%4lld  over the size limit of %s by %s: %s\n", static_cast<long long>(i + 1),
                   SizeLimitText(*AList.MaxSize).c_str(),
                   SizeText(static_cast<std::uint64_t>(size.Bytes) - *AList.MaxSize).c_str(),
                   Native(AList.Folders.At(i)).c_str());
  }
  std::fflush(AOut);
}

void WriteJobListEvent(std::FILE *AOut, const TJobList &AList)
{
  std::vector<TJsonObject> jobs;
  for (qsizetype i = 0; i < AList.Folders.Count(); ++i) {
    TJsonObject job = TJsonObject()
                          .Add("index", static_cast<std::int64_t>(i + 1))
                          .Add("folder", AList.Folders.At(i))
                          .Add("image", AList.ImagePaths.at(i));
    const TPlannedSize size = AList.Sizes.value(i);
    if (size.Known())
      job.Add("size", size.Bytes).Add("disc", DiscText(size.Bytes));
    else
      job.Add("size_error", size.Error);
    jobs.push_back(job);
  }
  WriteJsonLine(AOut, TJsonObject()
                          .Add("event", "jobs")
                          .Add("output", AList.OutputPrefix)
                          .Add("total_size", static_cast<std::int64_t>(TotalOf(AList.Sizes).Bytes))
                          .Add("jobs", jobs));
}

TRunCounts CountRun(const TBatch &ABatch, const IJobGrid &AGrid)
{
  TRunCounts counts;
  counts.Total = static_cast<int>(ABatch.BDMVFolders().Count());
  // A kept image marks its row done as a build does; it counts as skipped.
  for (qsizetype i = 0; i < counts.Total; ++i) {
    if (!ABatch.SkipReasonOf(i).isEmpty())
      ++counts.Skipped;
    else if (IsDone(AGrid, i))
      ++counts.Done;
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
    const QString skipped = ABatch.SkipReasonOf(i);
    if (!skipped.isEmpty()) {
      std::fprintf(AOut, "%4d  skipped      %s: %s\n", row, folder.c_str(), Native(skipped).c_str());
      continue;
    }
    if (IsDone(AGrid, i)) {
      if (!AOnlyNotDone)
        std::fprintf(AOut, "%4d  done         %s  ->  %s\n", row, folder.c_str(), Native(ABatch.ImagePath(i)).c_str());
      continue;
    }
    allDone = false;
    const QString failure = ABatch.FailureOf(i);
    if (ABatch.WasStopped(i))
      std::fprintf(AOut, "%4d  stopped      %s (the run was stopped; no image was written)\n", row, folder.c_str());
    else if (!failure.isEmpty())
      std::fprintf(AOut, "%4d  failed       %s: %s\n", row, folder.c_str(), Native(failure).c_str());
    else
      std::fprintf(AOut, "%4d  not started  %s\n", row, folder.c_str());
  }
  std::fflush(AOut);
  return allDone;
}
