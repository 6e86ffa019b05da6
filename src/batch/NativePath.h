// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Paths as bytes and as QString: the rule lives with the image names
// (catalog/NativePath.h), which the batch builds on.

#include "catalog/NativePath.h"
