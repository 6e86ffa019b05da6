// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The kernel's table of this process's mounts (/proc/self/mountinfo).

#include <optional>
#include <string>

// The device ("MAJOR:MINOR") of the file system mounted at AMountPoint, the
// topmost where several are stacked there; nullopt when nothing is.
std::optional<std::string> MountedDevice(const std::string &AMountPoint);

struct TMountEntry {
  std::string Device;       // "MAJOR:MINOR"
  std::string Type;         // "fuse.ostrail"
  std::string SuperOptions; // "ro,user_id=1000,group_id=1000"
};

// As MountedDevice, with the file system's type and options.
std::optional<TMountEntry> MountedFileSystem(const std::string &AMountPoint);
