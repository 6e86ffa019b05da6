// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Widget tests run under the offscreen platform with one QApplication per
// test process. Modal boxes are answered by TModalWatcher, so no test can
// hang on a box nobody closes.

#include "image/IsoBuilder.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

// Runs the event loop as the application's loop does (waiting for events,
// so the window's idle work runs) for about AMs milliseconds.
void SpinEventLoop(int AMs = 30);
// Runs AAction from the event queue: the next event pump runs it. Called on
// another thread (a builder's, see TChunkWatchBuilder), the action waits
// until that builder's progress report has been handled.
void Post(std::function<void()> AAction);

// A modal window the watcher met: what the user would have read in it.
struct TModalSeen {
  QString ClassName;
  QString Title;
  QString Text; // a message box's text
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

class TModalWatcher {
public:
  enum class TAnswer { Close, KeepOpen };
  // Called on every check while a modal window is open; the default closes it
  // (a message box with OK, a dialog with Cancel, a window with close()).
  using THandler = std::function<TAnswer(QWidget *AModal, int ATicks)>;

  TModalWatcher();
  ~TModalWatcher();

  void SetHandler(THandler AHandler) { FHandler = std::move(AHandler); }
  const std::vector<TModalSeen> &Seen() const { return FSeen; }
  // The message boxes seen, as "<title>|<text>".
  QStringList Boxes() const;

private:
  void Check();

  THandler FHandler;
  std::unique_ptr<QTimer> FTimer;
  QPointer<QWidget> FCurrent;
  int FTicks = 0;
  std::vector<TModalSeen> FSeen;
};

// Drops AUrls on ATarget as a file manager does: drag enter, then drop.
// True when the target accepted the drag.
bool DropUrls(QWidget *ATarget, const QList<QUrl> &AUrls);

// Wraps a builder: counts the chunks it reports and lets the test act right
// before the window's progress handler runs for a chunk. FBeforePump runs on
// the builder's thread; what it Post()s reaches the window right after the
// window has handled that chunk's report, and the builder goes on only once
// those actions have started, as when the window pumped its events there.
class TChunkWatchBuilder : public IIsoBuilder {
public:
  explicit TChunkWatchBuilder(std::shared_ptr<IIsoBuilder> AInner) : FInner(std::move(AInner)) {}

  void Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName) override;
  void Abort() override { FInner->Abort(); }
  TProgressNotifyEvent GetOnProgress() const override { return FOnProgress; }
  void SetOnProgress(TProgressNotifyEvent AValue) override;
  void SetUDFRevision(TUDFRevision AValue) override { FInner->SetUDFRevision(AValue); }
  void SetExcludedPaths(std::vector<std::string> APaths) override { FInner->SetExcludedPaths(std::move(APaths)); }
  void SetImageCheck(TImageCheck AValue) override { FInner->SetImageCheck(std::move(AValue)); }
  void SetOnCheckProgress(TProgressNotifyEvent AValue) override { FInner->SetOnCheckProgress(std::move(AValue)); }
  void SetExcludePatterns(std::vector<std::string> APatterns) override { FInner->SetExcludePatterns(std::move(APatterns)); }
  void SetStandardFolders(std::vector<std::string> APaths) override { FInner->SetStandardFolders(std::move(APaths)); }
  void SetClaimTimeout(std::int64_t ASeconds) override { FInner->SetClaimTimeout(ASeconds); }
  void SetSkipExisting(bool AValue) override { FInner->SetSkipExisting(AValue); }
  void SetImageMatch(TImageMatch AValue) override { FInner->SetImageMatch(std::move(AValue)); }
  void SetRunStartImage(const TRunStartImage &AValue) override { FInner->SetRunStartImage(AValue); }
  void SetOnNote(std::function<void(const std::string &)> AValue) override { FInner->SetOnNote(std::move(AValue)); }
  void SetMaxImageSize(std::optional<std::uint64_t> ABytes) override { FInner->SetMaxImageSize(ABytes); }
  void SetImageClaimer(TImageClaimer AValue) override { FInner->SetImageClaimer(std::move(AValue)); }
  void SetImageRecorder(TImageRecorder AValue) override { FInner->SetImageRecorder(std::move(AValue)); }
  void SetImageOwner(TImageOwner AValue) override { FInner->SetImageOwner(std::move(AValue)); }
  void SetImageLinksStayInFolder(bool AValue) override { FInner->SetImageLinksStayInFolder(AValue); }
  void SetReplaceOnlyOwnImages(bool AValue) override { FInner->SetReplaceOnlyOwnImages(AValue); }
  void SetWaitForBusyImage(bool AValue) override { FInner->SetWaitForBusyImage(AValue); }
  void StopWaiting() override { FInner->StopWaiting(); }

  // Chunk numbers count from 1 over all images of the run.
  std::function<void(int AChunk)> FBeforePump;
  int FChunks = 0;
  int FBuilds = 0;
  // The chunk after whose report the builder was told to stop (0: never).
  int FStopHandedAt = 0;

private:
  void HandOverPosts();

  std::shared_ptr<IIsoBuilder> FInner;
  TProgressNotifyEvent FOnProgress;
};
