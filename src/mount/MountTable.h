// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The kernel's table of this process's mounts (/proc/self/mountinfo).

#include <optional>
#include <string>

// The device ("MAJOR:MINOR") of the file system mounted at AMountPoint, the
// topmost where several are stacked there; nullopt when nothing is.
std::optional<std::string> MountedDevice(const std::string &AMountPoint);
