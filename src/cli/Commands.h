// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Sub-commands of ostrail-cli. Each takes the arguments after its name and
// returns the process exit status.
int RunImageCommand(int AArgc, char **AArgv);
int RunBatchCommand(int AArgc, char **AArgv);
int RunVerifyCommand(int AArgc, char **AArgv);
int RunMountCommand(int AArgc, char **AArgv);
