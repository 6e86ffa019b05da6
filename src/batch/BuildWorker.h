// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs one image build at a time on a thread of its own, so that the thread
// that runs the batch (the window's UI thread; here called the owner) never
// waits for a disk: not for a chunk, not for the flush and rename at the end
// of an image, not for the scan and layout of the next one. The builder's
// progress reports and the end of each build come back to the owner as
// calls, through the owner's Qt event loop when the program has a
// QCoreApplication, otherwise (the command line, the core's tests) through
// WaitUntil's own loop.
//
// A progress report holds the builder until the owner has handled it and,
// after that, everything that was already waiting in the owner's event
// queue (a Stop click among it). So a Stop reaches the builder at the next
// chunk, exactly as when the builder ran on the owner's thread and pumped
// its events after each chunk, and the builder never runs more than one
// chunk ahead of the figures the user sees. The owner never waits for the
// builder; a modal box open on the owner (About, a menu) handles the calls
// in its own loop and so does not hold the run.

#include "image/IsoBuilder.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QEventLoop;
class TOwnerMailbox;

class TBuildWorker {
public:
  // Runs on the owner; may throw: the exception then fails the build, as it
  // would have when thrown inside the builder's own progress call.
  using TProgressHandler = std::function<void(std::int64_t ATotalSize, std::int64_t APosition, bool &AStop)>;
  // Runs on the owner once the build has returned (null) or thrown.
  using TDoneHandler = std::function<void(std::exception_ptr AError)>;

  explicit TBuildWorker(TProgressHandler AOnProgress);
  // Waits for a build still running (none does when the owner uses WaitUntil).
  ~TBuildWorker();
  TBuildWorker(const TBuildWorker &) = delete;
  TBuildWorker &operator=(const TBuildWorker &) = delete;

  // The progress event to give a builder: called on the worker thread, it
  // relays the report to the owner and returns the owner's answer.
  TProgressNotifyEvent ProgressRelay();
  // The same for another kind of report (the check after writing), handled
  // by AHandler on the owner.
  TProgressNotifyEvent ProgressRelay(TProgressHandler AHandler);
  // Runs ABuild on a new worker thread; the calling thread is the owner.
  void Start(std::function<void()> ABuild, TDoneHandler ADone);
  // Handles the worker's calls on this thread (with everything else the
  // event loop has) until AFinished() is true; it is checked at the start
  // and whenever Wake() is called.
  void WaitUntil(const std::function<bool()> &AFinished);
  void Wake();

private:
  struct TReply {
    bool Ready = false;
    bool Stop = false;
    std::exception_ptr Error;
  };

  void Relay(const TProgressHandler &AHandler, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop);
  void AnswerReport(const TProgressHandler &AHandler, std::int64_t ATotalSize, std::int64_t APosition);
  void Reply(const TReply &AReply);
  void Finish(std::exception_ptr AError);
  // To the owner ahead of the events waiting there (AUrgent), or after them.
  void PostToOwner(std::function<void()> ACall, bool AUrgent);
  void Join();

  friend void AbandonBuildsAtExit();
  // The process is ending (exit() while a build runs, as Qt's X11
  // connection does when the X server goes away): answers every report with
  // Stop from now on and waits for the build to end, so that it removes its
  // temporary file. Runs on the exiting thread.
  void Abandon();

  TProgressHandler FOnProgress;
  TDoneHandler FOnDone;
  std::thread FThread;
  std::unique_ptr<TOwnerMailbox> FMailbox; // Qt delivery; null without a QCoreApplication

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FCalls; // for the owner, without Qt
  TReply FReply;
  bool FAbandoned = false;
  QEventLoop *FLoop = nullptr;
  std::function<bool()> FFinished;
};
