// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/UdfError.h"

#include <cstring>

std::string SystemErrorText(const std::string &AWhat, const std::string &APath, int AErrno)
{
  return AWhat + " '" + APath + "': " + std::strerror(AErrno);
}
