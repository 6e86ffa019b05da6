// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The kernel's pseudo file systems: proc, sysfs, devtmpfs, cgroup and
// cgroup2, debugfs, tracefs, securityfs, configfs, pstore, bpf and their
// kin. They hold no movies, and their folders link into each other (and
// /proc/PID/root into every process's whole tree) without end, so a folder
// search never enters them. They are told by the type statfs reports, not by
// where they are mounted. devtmpfs reports the type of tmpfs, which does
// hold users' files: it is told apart by the mount table's type for that
// device, read once per object and only when a tmpfs is met.

#include <sys/types.h>

#include <set>

class TPseudoFileSystems {
public:
  // AFolderFd is an open folder; false when its file system cannot be told.
  bool Holds(int AFolderFd);

private:
  bool IsDevTmpfs(dev_t ADevice);

  bool FMountsRead = false;
  std::set<dev_t> FDevTmpfsDevices;
};
