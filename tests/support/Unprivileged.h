// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

// Root reads and lists whatever permissions forbid, so a test of what happens
// with an unreadable file or folder must run without that privilege. Runs
// AAction in a child process that has switched to the user nobody (or right
// here when not root) and returns what AAction returned; "skip: …" when the
// privilege could not be dropped, or a description of how the child died.
std::string RunUnprivileged(const std::function<std::string()> &AAction);

// Makes the symbolic link ALink -> ATarget as the user nobody, as another
// user of a shared folder would. "" when made, else why not ("skip: …" when
// the privilege could not be dropped).
std::string MakeSymlinkAsNobody(const std::string &ALink, const std::string &ATarget);
