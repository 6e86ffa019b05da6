// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/NfsExport.h"

#include "support/ImageReaders.h"
#include "support/LocalServices.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *Pseudo = "/ostrail";

std::string Tail(const fs::path &AFile)
{
  std::ifstream file(AFile);
  const std::string text(std::istreambuf_iterator<char>(file), {});
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

bool KernelKnowsNfs()
{
  std::ifstream file("/proc/filesystems");
  for (std::string line; std::getline(file, line);)
    if (line.ends_with("\tnfs") || line.ends_with("\tnfs4"))
      return true;
  return false;
}

} // namespace

TNfsExport::TNfsExport(const fs::path &AWork)
    : FWork(AWork), FExported(AWork / "exported"), FMounts{AWork / "mount0", AWork / "mount1"}
{
  fs::create_directories(FExported);
  if (geteuid() != 0)
    FReason = "mounting NFS needs root";
  else if (SystemProgram("ganesha.nfsd").empty())
    FReason = "no NFS server: nfs-ganesha is not installed (tools/install-deps.sh installs nfs-ganesha and "
              "nfs-ganesha-vfs)";
  else if (SystemProgram("mount.nfs4").empty())
    FReason = "no NFS client tools: mount.nfs4 is missing (tools/install-deps.sh installs nfs-common)";
  else
    FMounted = StartServer() && MountTwice();
}

TNfsExport::~TNfsExport()
{
  for (std::size_t i = 0; i < FMounts.size(); ++i)
    if (FMountedAt[i])
      umount2(FMounts[i].c_str(), MNT_DETACH);
  if (FServer > 0) {
    kill(FServer, SIGTERM);
    for (int i = 0; i < 100 && waitpid(FServer, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(FServer, 0) == 0) {
      kill(FServer, SIGKILL);
      waitpid(FServer, nullptr, 0);
    }
  }
}

bool TNfsExport::StartServer()
{
  FPort = FreeLoopbackPort();
  if (FPort == 0) {
    FReason = "no free TCP port on the loopback for the NFS server";
    return false;
  }
  const fs::path config = FWork / "ganesha.conf";
  const fs::path log = FWork / "ganesha.log";
  // NFSv4 only, on the loopback, on a port of its own: no rpcbind, no
  // other server's port. No grace period, so that it serves at once.
  std::ofstream(config) << "NFS_CORE_PARAM {\n  Protocols = 4;\n  NFS_Port = " << FPort
                        << ";\n  Bind_addr = 127.0.0.1;\n  Enable_NLM = false;\n  Enable_RQUOTA = false;\n"
                           "  Enable_UDP = false;\n}\nNFSV4 {\n  Graceless = true;\n}\n"
                           "EXPORT {\n  Export_Id = 1;\n  Path = \""
                        << FExported.string() << "\";\n  Pseudo = \"" << Pseudo
                        << "\";\n  Access_Type = RW;\n  Squash = No_Root_Squash;\n  SecType = sys;\n"
                           "  Protocols = 4;\n  Transports = TCP;\n  FSAL { Name = VFS; }\n}\n";
  std::vector<std::string> argv{SystemProgram("ganesha.nfsd").string(), "-F", "-f", config.string(), "-L", log.string(),
                                "-p", (FWork / "ganesha.pid").string(), "-N", "NIV_EVENT"};
  std::vector<char *> args;
  for (std::string &argument : argv)
    args.push_back(argument.data());
  args.push_back(nullptr);
  const std::string output = (FWork / "ganesha.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  extern char **environ;
  const int failed = posix_spawn(&FServer, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    FServer = -1;
    FReason = "cannot start ganesha.nfsd: " + std::string(std::strerror(failed));
    return false;
  }
  for (int i = 0; i < 200; ++i) {
    if (LoopbackPortAnswers(FPort))
      return true;
    if (waitpid(FServer, nullptr, WNOHANG) == FServer) {
      FServer = -1;
      FReason = "ganesha.nfsd ended before it served: " + Tail(output) + Tail(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FReason = "ganesha.nfsd does not listen on port " + std::to_string(FPort) + " after 20 s: " + Tail(log);
  return false;
}

bool TNfsExport::MountTwice()
{
  const std::string options = "vers=4.1,proto=tcp,port=" + std::to_string(FPort) + ",nosharecache";
  for (std::size_t i = 0; i < FMounts.size(); ++i) {
    fs::create_directories(FMounts[i]);
    const std::vector<std::string> argv{"mount", "-t", "nfs4", "-o", options,
                                        std::string("127.0.0.1:") + Pseudo, FMounts[i].string()};
    const TProcessResult mounted = RunProcess(argv);
    if (mounted.ExitCode != 0) {
      std::string said = mounted.Err;
      while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
        said.pop_back();
      FReason = "cannot mount the NFS export: 'mount -t nfs4 -o " + options + " 127.0.0.1:" + Pseudo +
                "' says '" + said + "'";
      if (!KernelKnowsNfs())
        FReason += ": this kernel has no NFS client ('nfs' is not in /proc/filesystems)";
      return false;
    }
    FMountedAt[i] = true;
  }
  return true;
}
