// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Loads the window's language at start-up, before any window exists.

#include "app/WindowLanguage.h"

#include <QStringList>

class QCoreApplication;

// The languages of the translations built into the program ("en").
QStringList BuiltInTranslations();
// Chooses the window's language for the user's locale (QLocale::system())
// and installs its translation and Qt's own texts of the same language
// (qtbase_*.qm from Qt's translations folder, where installed) into AApp,
// which owns them. Returns the choice.
TWindowLanguage InstallWindowLanguage(QCoreApplication &AApp);
