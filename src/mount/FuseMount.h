// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library as a read-only FUSE file system (libfuse3): its root lists
// one NAME.iso per movie, each read at any offset from the movie's plan.
// Mounts, goes to the background unless in the foreground, and serves until
// it is unmounted (fusermount3 -u, umount) or gets SIGINT, SIGTERM or
// SIGHUP, which unmount it.

#include "mount/ImageLibrary.h"
#include "mount/MountOptions.h"

// Returns the exit status: 0 after a clean unmount.
int ServeLibrary(TImageLibrary &ALibrary, const TMountOptions &AOptions);
