// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QLocale>
#include <QMimeData>
#include <QThread>

#include <future>
#include <mutex>
#include <vector>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    // Never a real screen, whatever the environment holds.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char *argv[] = {name, nullptr};
    FApp = std::make_unique<QApplication>(argc, argv);
    // Figures with '.' whatever the machine's locale.
    QLocale::setDefault(QLocale::c());
  }
  void TearDown() override { FApp.reset(); }

private:
  std::unique_ptr<QApplication> FApp;
};

const auto *const Environment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace

void SpinEventLoop(int AMs)
{
  QEventLoop loop;
  QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
  loop.exec();
}

namespace {

// Actions posted from a builder's thread, not yet handed to the window.
std::mutex GHeldPostsMutex;
std::vector<std::function<void()>> GHeldPosts;

} // namespace

void Post(std::function<void()> AAction)
{
  if (QThread::currentThread() != qApp->thread()) {
    const std::lock_guard lock(GHeldPostsMutex);
    GHeldPosts.push_back(std::move(AAction));
    return;
  }
  QTimer::singleShot(0, qApp, std::move(AAction));
}

TModalWatcher::TModalWatcher() : FTimer(std::make_unique<QTimer>())
{
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Check(); });
  FTimer->start(10);
}

TModalWatcher::~TModalWatcher() = default;

QStringList TModalWatcher::Boxes() const
{
  QStringList boxes;
  for (const TModalSeen &seen : FSeen)
    if (seen.ClassName == QLatin1String("QMessageBox"))
      boxes.append(seen.Title + u'|' + seen.Text);
  return boxes;
}

void TModalWatcher::Check()
{
  QWidget *modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible())
    return;
  if (modal != FCurrent) {
    FCurrent = modal;
    FTicks = 0;
    TModalSeen seen;
    seen.ClassName = QString::fromLatin1(modal->metaObject()->className());
    seen.Title = modal->windowTitle();
    if (const auto *box = qobject_cast<QMessageBox *>(modal)) {
      seen.Text = box->text();
      seen.Icon = box->icon();
    }
    FSeen.push_back(seen);
  }
  ++FTicks;
  if (FHandler && FHandler(modal, FTicks) == TAnswer::KeepOpen)
    return;
  FCurrent = nullptr;
  if (auto *box = qobject_cast<QMessageBox *>(modal))
    box->done(QMessageBox::Ok);
  else if (auto *dialog = qobject_cast<QDialog *>(modal))
    dialog->reject();
  else
    modal->close();
}

bool DropUrls(QWidget *ATarget, const QList<QUrl> &AUrls)
{
  QMimeData data;
  data.setUrls(AUrls);
  const QPoint at(10, 10);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ATarget, &enter);
  if (!enter.isAccepted())
    return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ATarget, &drop);
  return drop.isAccepted();
}

void TChunkWatchBuilder::Build(const std::string &AFolder, const std::string &AIsoFile,
                               const std::string &AVolumeName)
{
  ++FBuilds;
  FInner->Build(AFolder, AIsoFile, AVolumeName);
}

void TChunkWatchBuilder::SetOnProgress(TProgressNotifyEvent AValue)
{
  FOnProgress = std::move(AValue);
  FInner->SetOnProgress([this](IIsoBuilder *, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop) {
    ++FChunks;
    if (FBeforePump)
      FBeforePump(FChunks);
    try {
      FOnProgress(this, ATotalSize, APosition, AStop);
    } catch (...) {
      HandOverPosts();
      throw;
    }
    HandOverPosts();
    if (AStop && FStopHandedAt == 0)
      FStopHandedAt = FChunks;
  });
}

// Waits until the last action has started (not ended: one may open a modal box).
void TChunkWatchBuilder::HandOverPosts()
{
  std::vector<std::function<void()>> actions;
  {
    const std::lock_guard lock(GHeldPostsMutex);
    actions.swap(GHeldPosts);
  }
  if (actions.empty())
    return;
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> startedFuture = started->get_future();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const bool last = i + 1 == actions.size();
    QTimer::singleShot(0, qApp, [action = std::move(actions[i]), started, last] {
      if (last)
        started->set_value();
      action();
    });
  }
  startedFuture.wait();
}
