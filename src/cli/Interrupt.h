#pragma once

// Ctrl+C handling shared by the command-line front-ends: the first SIGINT or
// SIGTERM asks the running work to stop cleanly, a second one ends the
// process at once (exit status 130).

void InstallInterruptHandler();
// Number of interrupts received since InstallInterruptHandler.
int InterruptCount();
