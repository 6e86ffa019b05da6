// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Stop requests shared by the command-line front-ends, handled as the GNU
// tools handle them: the first SIGINT, SIGTERM or SIGHUP asks the running
// work to stop cleanly; once it has cleaned up (the unfinished image removed)
// the program ends by that same signal, so a shell or a caller sees it was
// interrupted (a `for` loop stops, $? is 130, 143 or 129). A second one ends
// the process at once, by that signal, removing the unfinished image. A
// signal ignored when the program started (nohup, `trap '' HUP`) stays
// ignored. A closed output (SIGPIPE: `ostrail-cli ... | head -c1`) stops the
// work as the first Ctrl+C does and, after the clean-up, ends the program by
// SIGPIPE (141); the write that met it fails instead of ending the process.
// A file size limit (SIGXFSZ: `ulimit -f`) makes the image's write fail with
// "File too large". Either way the unfinished image is removed.

void InstallInterruptHandler();
// Number of stop requests received since InstallInterruptHandler.
int InterruptCount();
// True once a write met an output nobody reads any more.
bool OutputLost();
// The status a shell shows for the run once a stop request has ended it
// (128 + the signal: 130, 143, 129, 141), as reported in the JSON summary.
int InterruptExitStatus();
// AStatus when no stop request came; else ends the process by the signal
// that asked first (its handler reset to the default), after flushing the
// standard streams. For the end of a command, once everything is cleaned up.
int EndOfRun(int AStatus);
