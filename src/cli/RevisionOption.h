// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The value of --udf-revision: default, max, 1.02, 1.50, 2.00, 2.01, 2.50.

#include "image/IsoBuilder.h"

#include <optional>
#include <string>

class TParsedCommand;

std::optional<TUDFRevision> ParseRevision(const std::string &AText);

// The command's --udf-revision, ADefault without one; throws EUsageError for
// a value that names no revision.
TUDFRevision RevisionOption(const TParsedCommand &AParsed, TUDFRevision ADefault);
