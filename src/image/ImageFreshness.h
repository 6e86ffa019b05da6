// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a finished image still shows its movie folder. An image takes its
// name only once complete and on the disk, so an image under its name is
// whole; it is out of date when anything in the folder changed after it
// was written: a file written, or a file added, removed or renamed (which
// changes its folder's time).

#include <optional>
#include <string>

// The first entry found at or below AFolder (itself included) modified
// after the image AImage; nullopt when there is none. Links are not
// followed; the image itself, the folder that holds it and this program's
// work files (claims, temporary images) do not count, so that an output
// folder inside the movie folder does not date its own images. An entry
// that cannot be read counts as newer, so that doubt rebuilds.
std::optional<std::string> EntryNewerThanImage(const std::string &AFolder, const std::string &AImage);
