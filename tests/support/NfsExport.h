// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A folder exported over NFS for the life of the object, as a NAS exports
// one: served on the loopback by a userspace NFS server (nfs-ganesha with
// its VFS back end) and mounted twice by the kernel's NFS client, each mount
// with a cache of its own (nosharecache), as two hosts mount it. Needs root,
// nfs-ganesha, mount.nfs4 (nfs-common) and a kernel with an NFS client;
// where any is missing, Mounted() is false and Reason() says which.

#include <array>
#include <filesystem>
#include <string>
#include <sys/types.h>

class TNfsExport {
public:
  // The exported folder, the server's files and the mount points go into
  // AWork.
  explicit TNfsExport(const std::filesystem::path &AWork);
  ~TNfsExport();
  TNfsExport(const TNfsExport &) = delete;
  TNfsExport &operator=(const TNfsExport &) = delete;

  bool Mounted() const { return FMounted; }
  const std::string &Reason() const { return FReason; }
  // The folder as the server's own file system holds it.
  const std::filesystem::path &Exported() const { return FExported; }
  // The export through mount 0 or 1.
  const std::filesystem::path &Mount(std::size_t AIndex) const { return FMounts.at(AIndex); }

private:
  bool StartServer();
  bool MountTwice();

  std::filesystem::path FWork;
  std::filesystem::path FExported;
  std::array<std::filesystem::path, 2> FMounts;
  std::array<bool, 2> FMountedAt{};
  int FPort = 0;
  pid_t FServer = -1;
  bool FMounted = false;
  std::string FReason;
};
