// ostrail: the desktop window.

#include "app/AppStartup.h"
#include "cli/CliUsage.h"
#include "ui/ErrorDisplay.h"
#include "ui/OstrailForm.h"
#include "ui/TerminationSignals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QString AppCaption = QStringLiteral("批量Ostrail工具");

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

// Qt's own texts (the folder dialog, the OK of message boxes) in the user's
// language, as the system's dialogs were; English where no translation is
// installed (Debian: qt6-translations-l10n).
void InstallQtTranslations(QApplication &AApp)
{
  auto *translator = new QTranslator(&AApp);
  if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

} // namespace

int main(int argc, char **argv)
{
  if (!HasDisplay()) {
    std::fputs("ostrail: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "use the command line instead:\n",
               stderr);
    std::fputs(CliUsage, stderr);
    return 1;
  }
  QApplication app(argc, argv);
  InstallQtTranslations(app);
  try {
    // A second start of this program by the same user brings the running
    // window forward and ends here. The settings are written when the window
    // is destroyed, after the loop and after the instance name is given up.
    return RunApp(QCoreApplication::applicationFilePath(), [] {
      auto form = std::make_unique<TOstrailForm>();
      form->Initialize(nullptr, AppCaption);
      // A session that ends, or a kill, stops the run and closes the window
      // as its close button does, leaving no unfinished image file behind.
      auto *termination = new TTerminationSignals(form.get());
      QObject::connect(termination, &TTerminationSignals::Received, form.get(), &TOstrailForm::Terminate);
      form->show(); // maximised
      return form;
    });
  } catch (...) {
    ShowException(nullptr, std::current_exception());
    return 1;
  }
}
