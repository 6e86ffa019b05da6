// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail-guard-probe: a stand-in for the window program that goes through the
// same start-up (guard, warning, main window, teardown) with a plain window and
// reports on stdout, one line per event, what happened to it:
//   window shown | state minimized | state normal | activated
//   box caption=… text=… icon=… buttons=…   (the box is then closed with OK)
//   window destroyed guard=freed|held | error MESSAGE | exit N
//   folders HEX,HEX,...   (folders handed to the window: at the start or by a
//                          later start; each path's bytes in hex)
// Arguments not starting with "--" are folders, as `ostrail FOLDER...` takes.
// Options: --as PATH (the executable path to derive the instance name from),
// --minimize (minimise the window once shown), --fail (the window cannot be
// made), --wait-for-go (read one byte from stdin before starting, so that a
// test can release several starts at the same moment). Closing stdin closes
// the window.

#include "app/AppArguments.h"
#include "app/AppInstance.h"
#include "app/AppStartup.h"
#include "batch/NativePath.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace {

void Report(const QString &ALine)
{
  std::printf("%s\n", qUtf8Printable(ALine));
  std::fflush(stdout);
}

class TProbeWindow : public QWidget {
public:
  TProbeWindow() { setWindowTitle(QStringLiteral("probe")); }
  ~TProbeWindow() override
  {
    Report(QStringLiteral("window destroyed guard=") + (GAppInstance ? QStringLiteral("held") : QStringLiteral("freed")));
  }

protected:
  bool event(QEvent *AEvent) override
  {
    if (AEvent->type() == QEvent::WindowStateChange)
      Report(isMinimized() ? QStringLiteral("state minimized") : QStringLiteral("state normal"));
    else if (AEvent->type() == QEvent::WindowActivate)
      Report(QStringLiteral("activated"));
    return QWidget::event(AEvent);
  }
};

QString IconName(QMessageBox::Icon AIcon)
{
  switch (AIcon) {
  case QMessageBox::Warning:
    return QStringLiteral("warning");
  case QMessageBox::Critical:
    return QStringLiteral("critical");
  case QMessageBox::Information:
    return QStringLiteral("information");
  case QMessageBox::Question:
    return QStringLiteral("question");
  default:
    return QStringLiteral("none");
  }
}

// Reports a modal message box as soon as one is open, then presses its OK.
void CloseMessageBoxes()
{
  auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
  if (!box || !box->isVisible())
    return;
  QStringList buttons;
  for (QAbstractButton *button : box->buttons())
    buttons << (box->standardButton(button) == QMessageBox::Ok ? QStringLiteral("ok") : button->text());
  Report(QStringLiteral("box caption=%1 text=%2 icon=%3 buttons=%4")
             .arg(box->windowTitle(), box->text(), IconName(box->icon()), buttons.join(u',')));
  if (QAbstractButton *ok = box->button(QMessageBox::Ok))
    ok->click();
}

void ReportFolders(QWidget &, const QStringList &AFolders)
{
  QStringList hex;
  for (const QString &folder : AFolders)
    hex << QString::fromLatin1(QByteArray::fromStdString(ToNativePath(folder)).toHex());
  Report(QStringLiteral("folders ") + hex.join(u','));
}

} // namespace

int main(int argc, char **argv)
{
  QApplication application(argc, argv);
  std::vector<QByteArray> folders;
  for (int index = 1; index < argc; ++index) {
    const QByteArray argument(argv[index]);
    if (argument == "--as")
      ++index;
    else if (!argument.startsWith("--"))
      folders.push_back(AbsoluteFolderArgument(argument));
  }
  QString instancePath = QCoreApplication::applicationFilePath();
  bool minimize = false;
  bool fail = false;
  bool waitForGo = false;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype index = 1; index < arguments.size(); ++index) {
    if (arguments[index] == QStringLiteral("--as") && index + 1 < arguments.size())
      instancePath = arguments[++index];
    else if (arguments[index] == QStringLiteral("--minimize"))
      minimize = true;
    else if (arguments[index] == QStringLiteral("--fail"))
      fail = true;
    else if (arguments[index] == QStringLiteral("--wait-for-go"))
      waitForGo = true;
  }
  if (waitForGo) {
    char go;
    if (::read(STDIN_FILENO, &go, 1) != 1)
      return 2;
  }

  QTimer boxWatch;
  QObject::connect(&boxWatch, &QTimer::timeout, &CloseMessageBoxes);
  boxWatch.start(20);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&input] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      QApplication::closeAllWindows();
    }
  });

  int exitCode = 0;
  try {
    exitCode = RunApp(instancePath, [minimize, fail]() -> std::unique_ptr<QWidget> {
      if (fail)
        throw std::runtime_error("probe window refused");
      auto window = std::make_unique<TProbeWindow>();
      window->show();
      Report(QStringLiteral("window shown"));
      if (minimize)
        window->showMinimized();
      return window;
    }, folders, &ReportFolders);
  } catch (const std::exception &error) {
    Report(QStringLiteral("error %1 guard=%2")
               .arg(QString::fromUtf8(error.what()), GAppInstance ? QStringLiteral("held") : QStringLiteral("freed")));
    exitCode = 1;
  }
  Report(QStringLiteral("exit %1").arg(exitCode));
  return exitCode;
}
