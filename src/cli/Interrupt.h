#pragma once

// Ctrl+C handling shared by the command-line front-ends: the first SIGINT,
// SIGTERM or SIGHUP asks the running work to stop cleanly, a second one ends
// the process at once (exit status 130), removing the unfinished image.

void InstallInterruptHandler();
// Number of interrupts received since InstallInterruptHandler.
int InterruptCount();
