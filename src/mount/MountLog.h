// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a mount's messages go: stderr, and the system log (a mount in the
// background has no terminal).

#include <string>

// "ostrail-cli mount: ALine".
void MountLog(const std::string &ALine);
