// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A notification on the desktop through the standard notification service
// (org.freedesktop.Notifications on the session bus), for news the user
// may not be looking for. Where there is no session bus or no such service
// (a minimal system, a bare X server) nothing is shown and nothing fails.

#include <QString>

// Sends ASummary and ABody without waiting for an answer.
void NotifyDesktop(const QString &ASummary, const QString &ABody);
