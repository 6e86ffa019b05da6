// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowLanguage.h"

#include <QRegularExpression>

namespace {

// The language part of a BCP 47 name: "zh" of "zh-Hant-TW", "C" of "C".
QString LanguageOf(const QString &AName)
{
  // Splits at the first separator, so "zh_CN.UTF-8" gives "zh".
  return AName.section(QRegularExpression(QStringLiteral("[-_.@]")), 0, 0);
}

bool IsNoLanguage(const QString &ALanguage)
{
  return ALanguage == u"C" || ALanguage == u"POSIX";
}

} // namespace

TWindowLanguage ChooseWindowLanguage(const QStringList &AUiLanguages, const QStringList &ATranslations)
{
  for (const QString &name : AUiLanguages) {
    const QString language = LanguageOf(name);
    // C or POSIX stops the search: original texts, with Qt's texts in Chinese for China.
    if (IsNoLanguage(language))
      return {QString(), QLocale(QLocale::Chinese, QLocale::China)};
    if (language.compare(u"zh", Qt::CaseInsensitive) == 0)
      return {QString(), QLocale(name)};
    for (const QString &translation : ATranslations)
      if (language.compare(translation, Qt::CaseInsensitive) == 0)
        return {translation, QLocale(name)};
  }
  // Reached when no entry matches, an empty list included.
  return {QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
}
