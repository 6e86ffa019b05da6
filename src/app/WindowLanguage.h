// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which language the window speaks. Its texts are written in Chinese (the
// source texts); every other language is a translation built into the
// program. The user's languages are taken in their order of preference: the
// first one the window can show wins, Chinese (and the C or POSIX locale,
// which names no language) with the original texts; when none can be shown,
// the window speaks English, the language most users read after their own.

#include <QLocale>
#include <QString>
#include <QStringList>

struct TWindowLanguage {
  // The translation to load ("en" for ostrail_en.qm); empty for the
  // original Chinese texts.
  QString Translation;
  // The locale whose texts of Qt's own (dialogs, context menus, key names)
  // go with the window, so that no window mixes two languages.
  QLocale QtTexts;
};

// AUiLanguages: the user's languages, most wanted first, as
// QLocale::uiLanguages() gives them ("de-DE", "zh-Hans-CN", "C").
// ATranslations: the languages of the built-in translations ("en").
TWindowLanguage ChooseWindowLanguage(const QStringList &AUiLanguages, const QStringList &ATranslations);
