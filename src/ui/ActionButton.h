// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A push button that shows an action: it takes the action's caption (unless
// it keeps its own), hint, enabled state and visibility, and a click
// triggers the action, so button, menu item and shortcut share one command.

class QAction;
class QAbstractButton;

void LinkButtonToAction(QAbstractButton *AButton, QAction *AAction, bool AKeepOwnCaption = false);
