// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/PseudoFileSystems.h"

#include <cstdio>
#include <fstream>
#include <linux/magic.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

// Not every one of these is in every kernel's linux/magic.h.
constexpr unsigned long MqueueMagic = 0x19800202;
constexpr unsigned long TracefsMagic = 0x74726163;
constexpr unsigned long CgroupMagic = 0x27e0eb;
constexpr unsigned long Cgroup2Magic = 0x63677270;
constexpr unsigned long BpfMagic = 0xcafe4a11;
constexpr unsigned long PstoreMagic = 0x6165676c;
constexpr unsigned long ConfigfsMagic = 0x62656570;
constexpr unsigned long SelinuxMagic = 0xf97cff8c;
constexpr unsigned long SmackMagic = 0x43415d53;
constexpr unsigned long EfivarfsMagic = 0xde5e81e4;
constexpr unsigned long FusectlMagic = 0x65735543;
constexpr unsigned long NsfsMagic = 0x6e736673;
constexpr unsigned long BinfmtMagic = 0x42494e4d;
constexpr unsigned long RdtgroupMagic = 0x7655821;

const unsigned long PseudoTypes[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,    DEBUGFS_MAGIC, SECURITYFS_MAGIC, DEVPTS_SUPER_MAGIC,
    MqueueMagic,      TracefsMagic,   CgroupMagic,   Cgroup2Magic,     BpfMagic,
    PstoreMagic,      ConfigfsMagic,  SelinuxMagic,  SmackMagic,       EfivarfsMagic,
    FusectlMagic,     NsfsMagic,      BinfmtMagic,   RdtgroupMagic,
};

// devtmpfs is tmpfs or, in kernels without tmpfs, ramfs.
bool MayBeDevTmpfs(unsigned long AType)
{
  return AType == TMPFS_MAGIC || AType == RAMFS_MAGIC;
}

} // namespace

bool TPseudoFileSystems::Holds(int AFolderFd)
{
  struct statfs system {};
  if (fstatfs(AFolderFd, &system) != 0)
    return false;
  const auto type = static_cast<unsigned long>(system.f_type);
  for (unsigned long pseudo : PseudoTypes)
    if (type == pseudo)
      return true;
  if (!MayBeDevTmpfs(type))
    return false;
  struct stat folder {};
  return fstat(AFolderFd, &folder) == 0 && IsDevTmpfs(folder.st_dev);
}

// Lines of /proc/self/mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS
// [TAGS...] - TYPE SOURCE ...".
bool TPseudoFileSystems::IsDevTmpfs(dev_t ADevice)
{
  if (!FMountsRead) {
    FMountsRead = true;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string id, parent, device, field;
      fields >> id >> parent >> device;
      while (fields >> field && field != "-") {
      }
      std::string type;
      fields >> type;
      unsigned major = 0, minor = 0;
      if (type == "devtmpfs" && std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2)
        FDevTmpfsDevices.insert(makedev(major, minor));
    }
  }
  return FDevTmpfsDevices.contains(ADevice);
}
