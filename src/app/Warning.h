// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Translated in the context "ShowWarning".
inline constexpr const char *CaptionHint = QT_TRANSLATE_NOOP("ShowWarning", "提示");

// AText in a modal message box captioned "提示" (in the window's language)
// with the warning icon and one OK button; returns once the user has closed it.
void ShowWarning(const QString &AText);
