// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where an image goes: the folder it lands in and the file its path names.

#include <string>

// Everything up to and including the last '/'; "" when there is none.
std::string FolderPart(const std::string &APath);
// The folder APath lies in, to open it: "." when APath has no '/'.
std::string FolderOf(const std::string &APath);
// What follows the last '/'.
std::string NameOf(const std::string &APath);

// The outermost folder of AFolder that does not exist yet ("" when AFolder
// exists): creating AFolder creates that folder and everything below it.
std::string OutermostMissingFolder(const std::string &AFolder);

// APath with links in its last component followed, so that an image path
// that is a link replaces the file the link leads to, as writing through
// the link would, rather than the link itself. A link that leads nowhere
// gives the path it leads to. Throws EIsoFileError after 40 links, and for
// a link on the way that another user planted in a shared folder
// (ProtectedLinks.h).
std::string FollowImageLinks(const std::string &APath);

// Throws EIsoFileError when APath cannot name an image file at all: empty,
// or ending in '/' (or "." or "..") so that it names a folder. Checked
// before anything is created.
void EnsureImagePathNamesAFile(const std::string &APath);
