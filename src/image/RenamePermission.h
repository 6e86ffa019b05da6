// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the finished image will be allowed to take its name. In a sticky
// folder (such as a shared one, mode 1777) only the owner of a file or of the
// folder may replace that file, and an immutable or append-only file cannot
// be replaced by anyone; the rename at the end of a copy that takes an hour
// would fail. Asked before a byte is written, with the temporary file made,
// so that writing to the folder is known to be allowed.

#include <string>

// Throws EIsoFileError naming AFinalPath and the reason when a file of its
// folder could not be renamed over it. Nothing at AFinalPath: allowed.
void EnsureRenameAllowed(const std::string &AFinalPath);
