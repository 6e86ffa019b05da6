// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchTestDoubles.h"

#include "batch/JsonEvents.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

void TTestFrontEnd::ProcessEvents()
{
  ++FPumps;
  if (FOnProcessEvents)
    FOnProcessEvents();
}

void TTestFrontEnd::ShowEndMessage(const QString &AText, const QString &ACaption)
{
  FLog.append(QStringLiteral("message %1: %2").arg(ACaption, AText));
}

void TTestFrontEnd::SetBusy(bool ABusy)
{
  FBusy = ABusy;
  FLog.append(ABusy ? QStringLiteral("busy on") : QStringLiteral("busy off"));
}

void TTestFrontEnd::SetWaitCursor(bool AWait)
{
  FWaitCursor = AWait;
  FLog.append(AWait ? QStringLiteral("cursor on") : QStringLiteral("cursor off"));
}

void TTestFrontEnd::ShowJobWarnings(int ARow, const QStringList &AWarnings)
{
  for (const QString &warning : AWarnings)
    FLog.append(QStringLiteral("warning %1: %2").arg(ARow).arg(warning));
}

void TTestFrontEnd::ShowJobEnd(int ARow, TJobEnd AEnd, const QString &AMessage)
{
  FEnds.append(QString::number(ARow) + u' ' + QString::fromUtf8(JobEndName(AEnd)) +
               (AMessage.isEmpty() ? QString() : QStringLiteral(": ") + AMessage));
}

void TTestFrontEnd::ShowJobFailure(int ARow, const QString &AMessage)
{
  FLog.append(QStringLiteral("failure %1: %2").arg(ARow).arg(AMessage));
}

TScriptedBuilder::TScriptedBuilder(TFakeClock &AClock, std::int64_t ATotalSize, std::vector<TChunk> AChunks,
                                   std::int64_t ADoneAtMs)
    : FClock(AClock), FTotalSize(ATotalSize), FChunks(std::move(AChunks)), FDoneAtMs(ADoneAtMs)
{
}

void TScriptedBuilder::Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName)
{
  const std::size_t call = FCalls.size();
  FCalls.push_back({AFolder, AIsoFile, AVolumeName, FExcludedPaths, std::this_thread::get_id()});
  if (FBeforeBuild)
    FBeforeBuild(AIsoFile, FOnNote);
  struct stat info {};
  if (stat(AFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw EIsoBuilder("The folder '" + AFolder + "' does not exist.");
  std::filesystem::create_directories(std::filesystem::path(AIsoFile).parent_path());
  std::ofstream(AIsoFile) << "image of " << AFolder;
  const std::int64_t start = FClock.NowMs();
  for (const TChunk &chunk : FChunks) {
    FClock.Set(start + chunk.AtMs);
    bool stop = false;
    FOnProgress(this, FTotalSize, chunk.Position, stop);
    if (stop)
      throw EIsoBuilder("Building the image '" + AIsoFile + "' was aborted.");
  }
  FClock.Set(start + (call < FDoneAtMsPerCall.size() ? FDoneAtMsPerCall[call] : FDoneAtMs));
}
