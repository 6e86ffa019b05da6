// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ReadOnlyBind.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

TReadOnlyBind::TReadOnlyBind(const std::filesystem::path &AFolder) : FPath(AFolder)
{
  if (mount(FPath.c_str(), FPath.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    FError = std::string("bind mount: ") + std::strerror(errno);
    return;
  }
  FMounted = true;
  if (mount(nullptr, FPath.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    FError = std::string("read-only remount: ") + std::strerror(errno);
}

TReadOnlyBind::~TReadOnlyBind()
{
  if (FMounted)
    umount2(FPath.c_str(), MNT_DETACH);
}
