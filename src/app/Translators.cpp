// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translators.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <functional>

namespace {

// Where the build puts the compiled translations (qt_add_translations).
const QString TranslationsResource = QStringLiteral(":/i18n");
const QString TranslationPrefix = QStringLiteral("ostrail_");

// The translator is the application's; one that finds no file is dropped.
void InstallTranslator(QCoreApplication &AApp, const std::function<bool(QTranslator &)> &ALoad)
{
  auto *translator = new QTranslator(&AApp);
  if (ALoad(*translator))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

} // namespace

QStringList BuiltInTranslations()
{
  QStringList languages;
  const QStringList files =
      QDir(TranslationsResource).entryList({TranslationPrefix + QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
  for (const QString &file : files)
    languages.append(file.mid(TranslationPrefix.size()).chopped(3));
  return languages;
}

TWindowLanguage InstallWindowLanguage(QCoreApplication &AApp)
{
  const TWindowLanguage language = ChooseWindowLanguage(QLocale::system().uiLanguages(), BuiltInTranslations());
  if (!language.Translation.isEmpty())
    InstallTranslator(AApp, [&language](QTranslator &ATranslator) {
      return ATranslator.load(TranslationPrefix + language.Translation, TranslationsResource);
    });
  // Without Qt's translations installed (qt6-translations-l10n) its texts stay English.
  InstallTranslator(AApp, [&language](QTranslator &ATranslator) {
    return ATranslator.load(language.QtTexts, QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  });
  return language;
}
