// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The value of --udf-revision: default, max, 1.02, 1.50, 2.00, 2.01, 2.50.

#include "image/IsoBuilder.h"

#include <optional>
#include <string>

std::optional<TUDFRevision> ParseRevision(const std::string &AText);
