// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The modal folder chooser of the output folder and the Add command: file
// system folders only, no way to type a path or to create a folder, the
// initial folder (when it exists) selected in its parent folder, the dialog
// centred on the screen of the window that opens it.

#include <QString>

#include <optional>

class QWidget;

// APrompt is the dialog's title (Qt's folder dialog has no text area above
// its folder view). The chosen folder without a trailing '/' (except "/"
// itself), or nothing when the user cancels.
std::optional<QString> PickFolder(QWidget *AOwner, const QString &APrompt, const QString &AInitialFolder);
