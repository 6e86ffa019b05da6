#include "batch/Batch.h"

#include "batch/AacsCheck.h"
#include "batch/BDMVStructure.h"
#include "batch/BatchError.h"
#include "batch/FolderSearch.h"
#include "batch/ImageName.h"
#include "batch/JobRow.h"
#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "batch/ProgressText.h"
#include "batch/TextTrim.h"

using namespace JobRow;

namespace {

const QString EndMessage = QStringLiteral("Ostrail执行结束");
const QString EndMessageCaption = QStringLiteral("提示");

std::vector<std::string> NativePaths(const QStringList &APaths)
{
  std::vector<std::string> paths;
  for (const QString &path : APaths)
    paths.push_back(ToNativePath(path));
  return paths;
}

} // namespace

TBatch::TBatch(IJobGrid &AGrid, IBatchFrontEnd &AFrontEnd, TIsoBuilderFactory ABuilderFactory,
               std::shared_ptr<const IMonotonicClock> AClock, const QLocale &ALocale)
    : FGrid(AGrid), FFrontEnd(AFrontEnd), FBuilderFactory(std::move(ABuilderFactory)),
      FClock(AClock ? std::move(AClock) : std::make_shared<TSteadyClock>()), FLocale(ALocale),
      FBDMVFolders(ALocale)
{
}

void TBatch::SearchBDMVFolders(const QString &AFolder)
{
  ::SearchBDMVFolders(FBDMVFolders, AFolder);
}

void TBatch::RefreshBDMVFolders()
{
  const int count = static_cast<int>(FBDMVFolders.Count());
  FGrid.SetRowCount(count + 1);
  for (int i = 0; i < count; ++i) {
    const int row = i + 1;
    FGrid.SetCells(ColDone, row, QString());
    FGrid.SetCellAlignment(ColDone, row, TCellAlignment::Center);
    FGrid.SetCells(ColName, row, FBDMVFolders.At(i));
    FGrid.SetCellAlignment(ColName, row, TCellAlignment::Left);
    for (int col : {ColSize, ColSpeed, ColElapsed}) {
      FGrid.SetCells(col, row, QString());
      FGrid.SetCellAlignment(col, row, TCellAlignment::Right);
    }
  }
  FGrid.Repaint();
  // The done marks are gone, so no image belongs to a finished row any more.
  FImageClaims.Clear();
  FImagePaths.clear();
  FFailures.clear();
}

void TBatch::AddBDMVFolders(const QString &AChosenFolder)
{
  DropFolders({TrimControl(AChosenFolder)});
}

void TBatch::DropFolders(const QStringList &APaths)
{
  if (FRunning) {
    FDeferredSearches.append(APaths);
    return;
  }
  // A path that is no existing folder cannot be listed, so the search skips
  // files and vanished paths by itself.
  for (const QString &path : APaths)
    SearchBDMVFolders(path);
  SortAndRefresh();
}

void TBatch::acRemoveBDMVFoldersExecute()
{
  // The window disables Remove during a run; rows must not move under it.
  if (FRunning)
    return;
  for (qsizetype i = FBDMVFolders.Count() - 1; i >= 0; --i)
    if (FGrid.IsCellSelected(ColName, static_cast<int>(i) + 1))
      FBDMVFolders.RemoveAt(i);
  RefreshBDMVFolders();
}

void TBatch::acClearBDMVFoldersExecute()
{
  if (FRunning)
    return;
  FBDMVFolders.Clear();
  RefreshBDMVFolders();
}

void TBatch::acStartExecute()
{
  // A Start reaching the core from inside a progress pump would nest a second
  // run into the first.
  if (FRunning)
    return;
  const QString outputPrefix = OutputFolderPrefix(FFrontEnd.ISOPathText());
  FFrontEnd.SetWaitCursor(true);
  std::shared_ptr<IIsoBuilder> builder;
  try {
    FRunning = true;
    FFrontEnd.SetBusy(true);
    builder = CreateBuilder();
    FAbort = false;
    FWarnings.clear();
    RunJobs(*builder, outputPrefix);
  } catch (...) {
    EndRun();
    builder.reset();
    ApplyDeferredSearches();
    throw;
  }
  EndRun();
  FFrontEnd.ShowEndMessage(EndMessageText(), EndMessageCaption);
  builder.reset();
  ApplyDeferredSearches();
}

void TBatch::acStopExecute()
{
  FAbort = true;
}

void TBatch::IsoBuilderProgress(IIsoBuilder *, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop)
{
  const QString percent = PercentText(APosition, ATotalSize, FLocale);
  // The done cell remembers what was shown: cells change only with the percentage.
  if (FGrid.Cells(ColDone, FCurRow) != percent)
    ShowProgress(percent, ATotalSize, APosition);
  AStop = FAbort;
  FFrontEnd.ProcessEvents();
}

QString TBatch::ImagePath(qsizetype AIndex) const
{
  const auto found = FImagePaths.find(AIndex);
  return found == FImagePaths.end() ? QString() : found->second;
}

QString TBatch::FailureOf(qsizetype AIndex) const
{
  const auto found = FFailures.find(AIndex);
  return found == FFailures.end() ? QString() : found->second;
}

QStringList TBatch::WarningsOf(qsizetype AIndex) const
{
  const auto found = FWarnings.find(AIndex);
  return found == FWarnings.end() ? QStringList() : found->second;
}

std::shared_ptr<IIsoBuilder> TBatch::CreateBuilder()
{
  std::shared_ptr<IIsoBuilder> builder = FBuilderFactory ? FBuilderFactory() : nullptr;
  if (!builder)
    throw EBatchError("No image builder could be created.");
  builder->SetOnProgress([this](IIsoBuilder *ASender, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop) {
    IsoBuilderProgress(ASender, ATotalSize, APosition, AStop);
  });
  builder->SetUDFRevision(TUDFRevision::udfRev250);
  return builder;
}

void TBatch::RunJobs(IIsoBuilder &ABuilder, const QString &AOutputPrefix)
{
  FRunExclusions.Start(AOutputPrefix, FBDMVFolders.Folders());
  const int count = static_cast<int>(FBDMVFolders.Count());
  for (int i = 0; i < count; ++i) {
    FCurRow = i + 1;
    if (TrimControl(FGrid.Cells(ColDone, FCurRow)) == DoneText)
      continue;
    RunJobKeepingFailure(ABuilder, AOutputPrefix, i);
    if (FAbort)
      break;
  }
}

// A failure ends the run, unless the run keeps going; a Stop always does.
void TBatch::RunJobKeepingFailure(IIsoBuilder &ABuilder, const QString &AOutputPrefix, int AIndex)
{
  FFailures.erase(AIndex);
  try {
    RunJob(ABuilder, AOutputPrefix, AIndex);
  } catch (const std::exception &AError) {
    const QString message = QString::fromUtf8(AError.what());
    FFailures[AIndex] = message;
    if (!FKeepGoing || FAbort)
      throw;
    FFrontEnd.ShowJobFailure(FCurRow, message);
  }
}

void TBatch::RunJob(IIsoBuilder &ABuilder, const QString &AOutputPrefix, int AIndex)
{
  const QString folder = FBDMVFolders.At(AIndex);
  FStartTime = FClock->NowMs();
  if (FFrontEnd.ForceBDMVFolder() && !IsBDMVStructureComplete(folder))
    ForceBDMVStructure(folder);
  CheckAacs(folder, AIndex);
  const QString imageName = DeriveImageName(folder, FFrontEnd.SpaceToDot());
  const QString imagePath = FImageClaims.ImagePathFor(AOutputPrefix, imageName, AIndex);
  FImagePaths[AIndex] = imagePath;
  FGrid.MakeRowCurrent(FCurRow);
  BuildImage(ABuilder, folder, imagePath, AIndex);
  FGrid.SetCells(ColDone, FCurRow, DoneText);
  FGrid.SetCells(ColElapsed, FCurRow, QString::number(ElapsedSeconds(FClock->NowMs() - FStartTime)));
  FGrid.Repaint();
}

void TBatch::BuildImage(IIsoBuilder &ABuilder, const QString &AFolder, const QString &AImagePath, int AIndex)
{
  QStringList written;
  for (const auto &[index, path] : FImagePaths)
    written.append(path);
  ABuilder.SetExcludedPaths(FRunExclusions.Paths(written));
  ABuilder.SetExcludePatterns(NativePaths(FFrontEnd.ExcludePatterns()));
  // The image gets the standard folders that completion could not make in
  // the movie folder (read-only, a file in the way); the source is left alone.
  std::vector<std::string> standardFolders;
  if (FFrontEnd.ForceBDMVFolder())
    standardFolders.assign(BDMVSubFolders.begin(), BDMVSubFolders.end());
  ABuilder.SetStandardFolders(std::move(standardFolders));
  const QString volumeName =
      FFrontEnd.VolumeNameFromMovie() ? MovieVolumeLabel(AFolder, FFrontEnd.SpaceToDot()) : VolumeName;
  // A failed build leaves an earlier image of this path as it was; that
  // image is still this row's file.
  try {
    ABuilder.Build(ToNativePath(AFolder), ToNativePath(AImagePath), volumeName.toStdString());
  } catch (...) {
    FImageClaims.Claim(AImagePath, AIndex);
    throw;
  }
  FImageClaims.Claim(AImagePath, AIndex);
}

void TBatch::CheckAacs(const QString &AFolder, int AIndex)
{
  const QStringList warnings = AacsWarnings(AFolder, udf::TPathPatterns(NativePaths(FFrontEnd.ExcludePatterns())));
  if (warnings.isEmpty())
    return;
  FWarnings[AIndex] = warnings;
  FFrontEnd.ShowJobWarnings(FCurRow, warnings);
}

// A line per warned movie below the end message, so that a person who
// watched no terminal still reads them.
QString TBatch::EndMessageText() const
{
  QString text = EndMessage;
  for (const auto &[index, warnings] : FWarnings)
    text += u'\n' + FBDMVFolders.At(index) + QStringLiteral(": ") + warnings.join(QStringLiteral("; "));
  return text;
}

void TBatch::EndRun()
{
  FRunning = false;
  FFrontEnd.SetBusy(false);
  FFrontEnd.SetWaitCursor(false);
}

void TBatch::ShowProgress(const QString &APercent, std::int64_t ATotalSize, std::int64_t APosition)
{
  const std::int64_t seconds = ElapsedSeconds(FClock->NowMs() - FStartTime);
  SetCell(ColDone, APercent);
  SetCell(ColSize, SizeText(ATotalSize, FLocale));
  SetCell(ColSpeed, SpeedText(APosition, seconds, FLocale));
  SetCell(ColElapsed, QString::number(seconds));
}

void TBatch::SetCell(int ACol, const QString &AText)
{
  FGrid.SetCells(ACol, FCurRow, AText);
  FGrid.RepaintCell(ACol, FCurRow);
}

void TBatch::SortAndRefresh()
{
  FBDMVFolders.Sort();
  RefreshBDMVFolders();
}

void TBatch::ApplyDeferredSearches()
{
  if (FDeferredSearches.isEmpty())
    return;
  const QStringList paths = std::exchange(FDeferredSearches, {});
  DropFolders(paths);
}
