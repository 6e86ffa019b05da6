// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Removes every character of code 32 or below (spaces and control
// characters) from both ends; QString::trimmed would keep some controls and
// strip Unicode spaces, which the folder and done-cell texts must not lose.
QString TrimControl(const QString &AText);
