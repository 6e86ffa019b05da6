// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/JsonEvents.h"

namespace {

TJsonObject Event(const char *AKind, int AIndex)
{
  TJsonObject object;
  object.Add("event", AKind);
  if (AIndex > 0)
    object.Add("index", AIndex);
  return object;
}

} // namespace

const char *JobEndName(TJobEnd AEnd)
{
  switch (AEnd) {
  case TJobEnd::Done:
    return "done";
  case TJobEnd::Failed:
    return "failed";
  case TJobEnd::Skipped:
    return "skipped";
  case TJobEnd::Stopped:
    return "stopped";
  }
  return "failed";
}

TJsonObject StartEvent(int AIndex, const QString &AFolder, const QString &AImage)
{
  return Event("start", AIndex).Add("folder", AFolder).Add("image", AImage);
}

TJsonObject ProgressEvent(int AIndex, const char *APhase, std::int64_t ATotal, std::int64_t APosition)
{
  const double percent = ATotal > 0 ? 100.0 * static_cast<double>(APosition) / static_cast<double>(ATotal) : 100.0;
  return Event("progress", AIndex)
      .Add("phase", APhase)
      .Add("bytes_done", APosition)
      .Add("bytes_total", ATotal)
      .AddFixed("percent", percent);
}

TJsonObject WarningEvent(int AIndex, const QString &AFolder, const QString &AMessage)
{
  return Event("warning", AIndex).Add("folder", AFolder).Add("message", AMessage);
}

TJsonObject NoteEvent(int AIndex, const QString &AFolder, const QString &AMessage)
{
  return Event("note", AIndex).Add("folder", AFolder).Add("message", AMessage);
}

TJsonObject EndEvent(int AIndex, const QString &AFolder, const QString &AImage, const char *AResult,
                     const QString &AMessage, std::int64_t ASeconds)
{
  TJsonObject object = Event("end", AIndex);
  object.Add("folder", AFolder).Add("image", AImage).Add("result", AResult);
  if (!AMessage.isEmpty())
    object.Add("message", AMessage);
  return object.Add("seconds", ASeconds);
}

TJsonObject SummaryEvent(const TRunCounts &ACounts, int AExitStatus)
{
  return Event("summary", 0)
      .Add("total", ACounts.Total)
      .Add("done", ACounts.Done)
      .Add("failed", ACounts.Failed)
      .Add("skipped", ACounts.Skipped)
      .Add("stopped", ACounts.Stopped)
      .Add("not_started", ACounts.NotStarted)
      .Add("exit_status", AExitStatus);
}

bool TProgressThrottle::Due(std::int64_t ANowMs, std::int64_t ATotal, std::int64_t APosition)
{
  if (FLastMs >= 0 && APosition < ATotal && ANowMs - FLastMs < 1000)
    return false;
  FLastMs = ANowMs;
  return true;
}
