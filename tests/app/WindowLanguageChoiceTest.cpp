// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translators.h"
#include "app/WindowLanguage.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

struct TChoiceCase {
  const char *Locale;       // what the user has set, for the failure message
  QStringList UiLanguages;  // as QLocale::system().uiLanguages() gives them for it
  QStringList Translations; // built into the program
  const char *Translation;  // chosen; "" for the original Chinese texts
  const char *QtTexts;      // the locale of Qt's own texts
};

const QStringList English{QStringLiteral("en")};

const TChoiceCase ChoiceCases[] = {
    {"zh_CN.UTF-8", {"zh-CN", "zh-Hans-CN", "zh"}, English, "", "zh_CN"},
    {"zh_TW.UTF-8", {"zh-TW", "zh-Hant-TW"}, English, "", "zh_TW"},
    {"zh_HK.UTF-8", {"zh-HK", "zh-Hant-HK", "zh"}, English, "", "zh_HK"},
    {"C", {"C"}, English, "", "zh_CN"},
    {"POSIX", {"POSIX"}, English, "", "zh_CN"},
    {"en_US.UTF-8", {"en-US", "en-Latn-US", "en"}, English, "en", "en_US"},
    {"en_GB.UTF-8", {"en-GB", "en-Latn-GB", "en"}, English, "en", "en_GB"},
    {"de_DE.UTF-8", {"de-DE", "de-Latn-DE", "de"}, English, "en", "en_US"},
    {"pt_BR.UTF-8", {"pt-BR", "pt-Latn-BR", "pt"}, English, "en", "en_US"},
    {"ja_JP.UTF-8", {"ja-JP", "ja-Jpan-JP", "ja"}, English, "en", "en_US"},
    // LANGUAGE=fr:en: French is not there, English is the user's next choice.
    {"LANGUAGE=fr:en", {"fr", "fr-Latn-FR", "fr-FR", "en", "en-Latn-US", "en-US"}, English, "en", "en_US"},
    // LANGUAGE=fr:zh_CN: the first language the window speaks wins.
    {"LANGUAGE=fr:zh_CN", {"fr", "fr-Latn-FR", "fr-FR", "zh-CN", "zh-Hans-CN"}, English, "", "zh_CN"},
    {"no languages at all", {}, English, "en", "en_US"},
    // A translation added later is taken for its language.
    {"de_DE.UTF-8, German translated", {"de-DE", "de-Latn-DE", "de"}, {"de", "en"}, "de", "de_DE"},
    {"de_AT.UTF-8, German translated", {"de-AT", "de-Latn-AT", "de"}, {"de", "en"}, "de", "de_AT"},
    {"zh_CN.UTF-8, German translated", {"zh-CN", "zh-Hans-CN", "zh"}, {"de", "en"}, "", "zh_CN"},
};

TEST(WindowLanguageTest, ChineseAndCShowTheOriginalsATranslatedLanguageItselfAndAnyOtherEnglish)
{
  for (const TChoiceCase &item : ChoiceCases) {
    const TWindowLanguage chosen = ChooseWindowLanguage(item.UiLanguages, item.Translations);
    EXPECT_EQ(chosen.Translation.toStdString(), item.Translation) << item.Locale;
    EXPECT_EQ(chosen.QtTexts.name().toStdString(), item.QtTexts) << item.Locale;
  }
}

TEST(WindowLanguageTest, TheEnglishTranslationIsBuiltIn)
{
  EXPECT_TRUE(BuiltInTranslations().contains(QStringLiteral("en"))) << BuiltInTranslations().join(u',').toStdString();
}

} // namespace
