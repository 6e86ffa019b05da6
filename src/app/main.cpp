// SPDX-License-Identifier: GPL-3.0-or-later
// ostrail: the desktop window.

#include "app/AppArguments.h"
#include "app/AppCaption.h"
#include "app/AppStartup.h"
#include "app/Translators.h"
#include "cli/CommandLine.h"
#include "ui/ErrorDisplay.h"
#include "ui/OstrailForm.h"
#include "ui/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// Without a display Qt would abort with a message about platform plugins;
// the command line does the same work without one.
bool HasDisplay()
{
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return true;
  }
  return false;
}

// Asked for before Qt sees the command line, so it works without a display.
bool WantsOption(int argc, char **argv, std::initializer_list<const char *> ANames)
{
  for (int index = 1; index < argc && std::strcmp(argv[index], "--") != 0; ++index)
    for (const char *name : ANames)
      if (std::strcmp(argv[index], name) == 0)
        return true;
  return false;
}

void AddFoldersToForm(QWidget &AWindow, const QStringList &AFolders)
{
  if (auto *form = qobject_cast<TOstrailForm *>(&AWindow))
    form->AddFolders(AFolders);
}

} // namespace

int main(int argc, char **argv)
{
  if (WantsOption(argc, argv, {"--help", "-h"})) {
    std::fputs(AppUsage, stdout);
    return 0;
  }
  if (WantsOption(argc, argv, {"--version"})) {
    std::printf("ostrail %s\n", ProjectVersion().c_str());
    return 0;
  }
  if (!HasDisplay()) {
    std::fputs("ostrail: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "use the command line instead:\n",
               stderr);
    std::fputs(ProgramUsage().c_str(), stderr);
    return 1;
  }
  QApplication app(argc, argv);
  // What is left once Qt has taken its own options out.
  TAppArguments arguments;
  try {
    arguments = ParseAppArguments(argc, argv);
  } catch (const EAppUsageError &error) {
    std::fprintf(stderr, "ostrail: %s\n", error.what());
    std::fputs(AppUsage, stderr);
    return 2;
  }
  InstallWindowLanguage(app);
  int status = 1;
  try {
    // A second start of this program by the same user hands its folders to
    // the running window or brings that window forward, and ends here. The settings are written when the window
    // is destroyed, after the loop and after the instance name is given up.
    status = RunApp(QCoreApplication::applicationFilePath(), [] {
      auto form = std::make_unique<TOstrailForm>();
      form->Initialize(nullptr, AppCaption());
      // A session that ends, or a kill, stops the run and closes the window
      // as its close button does, leaving no unfinished image file behind.
      auto *termination = new TTerminationSignals(form.get());
      QObject::connect(termination, &TTerminationSignals::Received, form.get(), &TOstrailForm::Terminate);
      form->show(); // maximised
      return form;
    }, arguments.Folders, &AddFoldersToForm);
  } catch (...) {
    ShowException(nullptr, std::current_exception());
    return 1;
  }
  // Closed by SIGTERM or SIGHUP, everything saved and cleaned up: end by that
  // signal, as the session or the shell that sent it expects.
  EndByReceivedTerminationSignal();
  return status;
}
