// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ExcludeOption.h"

#include "udf/PathPatterns.h"

#include <stdexcept>

std::optional<std::string> ExcludePatternProblem(const std::vector<std::string> &APatterns)
{
  try {
    (void)udf::TPathPatterns(APatterns);
  } catch (const std::invalid_argument &AError) {
    return AError.what();
  }
  return std::nullopt;
}
