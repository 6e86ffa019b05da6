// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/VolumeNameOption.h"

#include "udf/FileSystemImage.h"

#include <exception>

std::optional<std::string> VolumeNameProblem(const std::string &AValue)
{
  if (AValue == "auto")
    return std::nullopt;
  // The writer's own rules, so that no name passes here that it refuses.
  try {
    CreateUdfFileSystemImage(TImageIdentity{})->SetVolumeName(AValue);
  } catch (const std::exception &AError) {
    return "--volume-name takes 'auto' or a name a UDF volume can hold, not '" + AValue + "': " + AError.what();
  }
  return std::nullopt;
}
