// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Links on the way to an image, followed as the kernel follows them under
// fs.protected_symlinks: in a sticky folder that everyone may write to (a
// shared folder, mode 1777, as /tmp), another user could plant a link where
// the image is to go and make the image replace a file of the user's that
// the planter cannot even reach. There a link is followed only when it
// belongs to the user running or to the folder's owner. Ostrail resolves
// the links at the image path itself (the image replaces what the link
// leads to), so the kernel's own rule does not guard that step.

#include <string>
#include <sys/types.h>

// Opens AFolder (O_PATH) walking it a component at a time, never following
// a link that the rule forbids, so the folder opened is the one checked:
// nothing can swap a link in between. Throws EIsoFileError naming AImage,
// the link and its owner when a link on the way may not be followed.
// Returns -1 with errno set when AFolder cannot be reached otherwise.
int OpenFolderByTrustedLinks(const std::string &AFolder, const std::string &AImage);

// Throws as above when the link ALink (whose owner is ALinkOwner), held by
// the folder AFolderFd shows as AFolder, may not be followed.
void EnsureLinkMayBeFollowed(int AFolderFd, const std::string &AFolder, const std::string &ALink, uid_t ALinkOwner,
                             const std::string &AImage);
