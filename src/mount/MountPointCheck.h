// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a mount point must be before anything is mounted on it; each check
// throws EMountRefused with a message that names the path and the reason.

#include <QStringList>

#include <stdexcept>
#include <string>

class EMountRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An empty folder that is no mount point already, and that neither lies
// inside one of AFolders nor holds one nor is reached from one by a link
// (the mount would list itself). A mount of this program's at the mount
// point whose server is gone (killed) is unmounted first; another such
// mount is refused with the way to take it down.
void EnsureMountPointUsable(const std::string &AMountPoint, const QStringList &AFolders);

// The search of AFolders for movies, as the mount searches them, never
// reaches AMountPoint (an existing folder, as the system spells it).
void EnsureNoLinkLeadsIn(const std::string &AMountPoint, const QStringList &AFolders);

// allow_other is for root, or for everyone where /etc/fuse.conf
// (AFuseConf) says user_allow_other.
void EnsureAllowOtherPermitted(const std::string &AFuseConf = "/etc/fuse.conf");
