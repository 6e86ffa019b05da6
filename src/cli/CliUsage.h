// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What ostrail-cli accepts, as printed by `ostrail-cli --help`. The window
// program prints it too when there is no display to open the window on.
extern const char *const CliUsage;
