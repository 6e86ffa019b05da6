// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/BuildWorker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

const QEvent::Type CallEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TCallEvent : public QEvent {
public:
  explicit TCallEvent(std::function<void()> ACall) : QEvent(CallEventType), FCall(std::move(ACall)) {}
  void Call() const { FCall(); }

private:
  std::function<void()> FCall;
};

// Every worker alive, for the exit hook.
std::mutex GWorkersMutex;
std::vector<TBuildWorker *> GWorkers;
std::once_flag GExitHookOnce;

} // namespace

// Lives on the owner's thread; calls posted to it run there. Pending calls
// are dropped with it.
class TOwnerMailbox : public QObject {
public:
  bool event(QEvent *AEvent) override
  {
    if (AEvent->type() != CallEventType)
      return QObject::event(AEvent);
    static_cast<TCallEvent *>(AEvent)->Call();
    return true;
  }
};

void AbandonBuildsAtExit()
{
  const std::lock_guard lock(GWorkersMutex);
  for (TBuildWorker *worker : GWorkers)
    worker->Abandon();
}

TBuildWorker::TBuildWorker(TProgressHandler AOnProgress) : FOnProgress(std::move(AOnProgress))
{
  if (QCoreApplication::instance() != nullptr)
    FMailbox = std::make_unique<TOwnerMailbox>();
  std::call_once(GExitHookOnce, [] { std::atexit(AbandonBuildsAtExit); });
  const std::lock_guard lock(GWorkersMutex);
  GWorkers.push_back(this);
}

TBuildWorker::~TBuildWorker()
{
  {
    const std::lock_guard lock(GWorkersMutex);
    GWorkers.erase(std::remove(GWorkers.begin(), GWorkers.end(), this), GWorkers.end());
  }
  Abandon();
}

TProgressNotifyEvent TBuildWorker::ProgressRelay()
{
  return [this](IIsoBuilder *, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop) {
    Relay(FOnProgress, ATotalSize, APosition, AStop);
  };
}

TProgressNotifyEvent TBuildWorker::ProgressRelay(TProgressHandler AHandler)
{
  return [this, AHandler](IIsoBuilder *, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop) {
    Relay(AHandler, ATotalSize, APosition, AStop);
  };
}

void TBuildWorker::Start(std::function<void()> ABuild, TDoneHandler ADone)
{
  Join();
  FOnDone = std::move(ADone);
  {
    const std::lock_guard lock(FMutex);
    FReply = {};
  }
  FThread = std::thread([this, build = std::move(ABuild)] {
    std::exception_ptr error;
    try {
      build();
    } catch (...) {
      error = std::current_exception();
    }
    Finish(error);
  });
}

void TBuildWorker::WaitUntil(const std::function<bool()> &AFinished)
{
  if (FMailbox) {
    while (!AFinished()) {
      QEventLoop loop;
      FLoop = &loop;
      loop.exec();
      FLoop = nullptr;
    }
    return;
  }
  std::unique_lock lock(FMutex);
  while (!AFinished()) {
    FChanged.wait(lock, [this] { return !FCalls.empty(); });
    const std::function<void()> call = std::move(FCalls.front());
    FCalls.pop_front();
    lock.unlock();
    call();
    lock.lock();
  }
}

void TBuildWorker::Wake()
{
  if (FLoop != nullptr)
    FLoop->quit();
}

// On the worker thread.
void TBuildWorker::Relay(const TProgressHandler &AHandler, std::int64_t ATotalSize, std::int64_t APosition,
                         bool &AStop)
{
  {
    const std::lock_guard lock(FMutex);
    if (FAbandoned) {
      AStop = true;
      return;
    }
    FReply = {};
  }
  PostToOwner([this, AHandler, ATotalSize, APosition] { AnswerReport(AHandler, ATotalSize, APosition); }, true);
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [this] { return FReply.Ready || FAbandoned; });
  if (FAbandoned) {
    AStop = true;
    return;
  }
  if (FReply.Error)
    std::rethrow_exception(FReply.Error);
  AStop = FReply.Stop;
}

// On the owner. The answer goes back behind whatever is waiting in the
// owner's queue now, so that a Stop already asked for is taken first.
void TBuildWorker::AnswerReport(const TProgressHandler &AHandler, std::int64_t ATotalSize, std::int64_t APosition)
{
  TReply reply;
  reply.Ready = true;
  try {
    AHandler(ATotalSize, APosition, reply.Stop);
  } catch (...) {
    reply.Error = std::current_exception();
  }
  PostToOwner([this, reply] { Reply(reply); }, false);
}

void TBuildWorker::Reply(const TReply &AReply)
{
  {
    const std::lock_guard lock(FMutex);
    FReply = AReply;
  }
  FChanged.notify_all();
}

// On the worker thread, as its last step.
void TBuildWorker::Finish(std::exception_ptr AError)
{
  {
    const std::lock_guard lock(FMutex);
    if (FAbandoned)
      return;
  }
  PostToOwner(
      [this, AError] {
        Join();
        const TDoneHandler done = FOnDone;
        done(AError);
      },
      false);
}

void TBuildWorker::PostToOwner(std::function<void()> ACall, bool AUrgent)
{
  if (FMailbox) {
    QCoreApplication::postEvent(FMailbox.get(), new TCallEvent(std::move(ACall)),
                                AUrgent ? Qt::HighEventPriority : Qt::NormalEventPriority);
    return;
  }
  {
    const std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(ACall));
  }
  FChanged.notify_all();
}

void TBuildWorker::Join()
{
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
}

void TBuildWorker::Abandon()
{
  {
    const std::lock_guard lock(FMutex);
    FAbandoned = true;
  }
  FChanged.notify_all();
  Join();
}
