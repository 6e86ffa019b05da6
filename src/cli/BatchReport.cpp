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

void PrintJobList(std::FILE *AOut, const TBatch &ABatch, const QString &AOutputPrefix, bool ASpaceToDot)
{
  const TBDMVFolderList &folders = ABatch.BDMVFolders();
  std::fprintf(AOut, "%lld movie folder(s); images go to %s\n", static_cast<long long>(folders.Count()),
               Native(AOutputPrefix).c_str());
  // Numbered as the run numbers names that are taken, assuming an output
  // folder that tells letter case apart.
  QSet<QString> taken;
  for (qsizetype i = 0; i < folders.Count(); ++i) {
    const QString name = DeriveImageName(folders.At(i), ASpaceToDot);
    QString image = NumberedImageName(name, 1);
    for (int number = 2; taken.contains(image); ++number)
      image = NumberedImageName(name, number);
    taken.insert(image);
    std::fprintf(AOut, "%4lld  %s  ->  %s\n", static_cast<long long>(i + 1), Native(folders.At(i)).c_str(),
                 Native(image).c_str());
  }
  std::fflush(AOut);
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
