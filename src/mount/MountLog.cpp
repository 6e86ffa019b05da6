// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MountLog.h"

#include <cstdio>
#include <syslog.h>

void MountLog(const std::string &ALine)
{
  std::fprintf(stderr, "ostrail-cli mount: %s\n", ALine.c_str());
  std::fflush(stderr);
  syslog(LOG_ERR, "mount: %s", ALine.c_str());
}
