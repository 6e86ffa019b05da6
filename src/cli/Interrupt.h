// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Ctrl+C handling shared by the command-line front-ends: the first SIGINT,
// SIGTERM or SIGHUP asks the running work to stop cleanly, a second one ends
// the process at once (exit status 130), removing the unfinished image.
// A closed output (SIGPIPE: `ostrail-cli ... | head -c1`) stops the work as
// the first Ctrl+C does; the write that met it fails instead of ending the
// process. A file size limit (SIGXFSZ: `ulimit -f`) makes the image's write
// fail with "File too large". Either way the unfinished image is removed.

void InstallInterruptHandler();
// Number of stop requests received since InstallInterruptHandler.
int InterruptCount();
// True once a write met an output nobody reads any more.
bool OutputLost();
// The exit status of a run that was stopped: 141 when the output was lost
// (what a shell shows for a program ended by SIGPIPE), 130 otherwise.
int InterruptExitStatus();
