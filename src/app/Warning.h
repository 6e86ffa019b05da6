// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

inline const QString CaptionHint = QStringLiteral("提示");

// AText in a modal message box captioned "提示" with the warning icon and one
// OK button; returns once the user has closed it.
void ShowWarning(const QString &AText);
