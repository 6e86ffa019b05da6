// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sub-commands of ostrail-cli as tables: their options, help texts and
// exit statuses. To add an option, see the comment at the top of
// CommandTables.cpp.

#include "cli/CommandLine.h"

#include <vector>

const TCommandTable &ImageCommandTable();
const TCommandTable &BatchCommandTable();
const TCommandTable &VerifyCommandTable();
const TCommandTable &MountCommandTable();
// All of them, in the order the help lists them.
std::vector<const TCommandTable *> CommandTables();
