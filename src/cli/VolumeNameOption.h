// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// --volume-name NAME of 'image' and 'verify': 'auto', or a name the UDF
// writer can give a volume.

#include <optional>
#include <string>

// Why AValue is no volume name (empty, not UTF-8, too long for UDF), as a
// wrong command line is told; nullopt when it is one.
std::optional<std::string> VolumeNameProblem(const std::string &AValue);
