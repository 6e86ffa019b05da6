// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A 3D clip's .ssif stored once, as on the disc: its blocks are the very
// blocks of the clip's .m2ts files. The bytes are compared as every file's
// are; this only tells the user which .ssif files the image shares.

#include "verify/UdfStructure.h"
#include "verify/VerifyReport.h"

// Adds a note for each BDMV/STREAM/SSIF/*.ssif (any letter case) whose
// sectors all lie within the sectors of the image's BDMV/STREAM/*.m2ts.
void NoteSharedInterleaving(const TImageEntries &AEntries, TVerifyReport &AReport);
