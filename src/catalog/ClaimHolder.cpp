// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ClaimHolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *FirstLine = "ostrail-claim 1";
// How many of its holder's heartbeats a claim may miss before it is stale.
constexpr std::int64_t SilentHeartbeats = 3;

std::string HostName()
{
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return "unknown";
  return name;
}

std::string FirstLineOf(const char *APath)
{
  std::ifstream file(APath);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string BootId()
{
  return FirstLineOf("/proc/sys/kernel/random/boot_id");
}

std::string MachineId()
{
  const std::string id = FirstLineOf("/etc/machine-id");
  return id.empty() ? FirstLineOf("/var/lib/dbus/machine-id") : id;
}

// Pids are counted per namespace: a container that shares the host's name
// and boot can see other pids than its host.
std::string PidNamespace()
{
  char link[64] = {};
  const ssize_t length = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
}

bool ProcessExists(long APid)
{
  if (APid <= 0 || APid > INT_MAX)
    return false;
  return kill(static_cast<pid_t>(APid), 0) == 0 || errno == EPERM;
}

// A process as this host sees it: whether it runs (a zombie has ended) and
// when it started, which tells it from a later process given the same pid.
struct TProcessSeen {
  bool Exists = false;
  std::optional<std::uint64_t> Start; // clock ticks after boot; unknown where /proc hides it
};

TProcessSeen SeeProcessAt(const std::string &AStatPath, long APid)
{
  std::ifstream file(AStatPath);
  std::string stat;
  std::getline(file, stat);
  // "pid (name) state ppid ...": the name may hold anything, the fields
  // after its last ')' are plain; the start time is the 22nd field.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos)
    return {ProcessExists(APid), std::nullopt};
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X")
    return {};
  std::string field;
  for (int i = 4; i < 22 && fields >> field; ++i) {
  }
  std::uint64_t start = 0;
  if (!(fields >> start))
    return {true, std::nullopt};
  return {true, start};
}

TProcessSeen SeeProcess(long APid)
{
  if (APid <= 0 || APid > INT_MAX)
    return {};
  // Through the main thread's entry, which the kernel fills as it fills
  // /proc/PID/stat: qemu-user answers /proc/PID/stat of the program it runs
  // itself, with a start time of its own making, so the start a worker
  // records of itself would match no other worker's reading.
  const std::string pid = std::to_string(APid);
  return SeeProcessAt("/proc/" + pid + "/task/" + pid + "/stat", APid);
}

// This process's own entry, by the pid /proc knows it by (which differs from
// getpid() where /proc was mounted for another PID namespace).
std::string OwnStatPath()
{
  char link[32] = {};
  const ssize_t length = readlink("/proc/self", link, sizeof link - 1);
  if (length <= 0)
    return "/proc/self/stat";
  const std::string pid(link, static_cast<std::size_t>(length));
  return "/proc/self/task/" + pid + "/stat";
}

// /proc shows the processes of this process's PID namespace (it may have
// been mounted for another one): a pid can be looked up in it.
bool ProcShowsOwnNamespace()
{
  char link[32] = {};
  const ssize_t length = readlink("/proc/self", link, sizeof link - 1);
  return length > 0 && std::string(link, static_cast<std::size_t>(length)) == std::to_string(getpid());
}

// AThen - ANow, saturated, for times a claim file may say anything about.
std::int64_t Distance(std::int64_t AThen, std::int64_t ANow)
{
  const __int128 distance = static_cast<__int128>(AThen) - ANow;
  return static_cast<std::int64_t>(std::clamp<__int128>(distance, INT64_MIN, INT64_MAX));
}

// Silent too long, or heard from too far in the future to be believed.
bool OutsideSilence(std::int64_t AHeard, std::int64_t ANow, std::int64_t AAllowed)
{
  const std::int64_t distance = Distance(AHeard, ANow);
  return distance < -AAllowed || distance > AAllowed;
}

// Both say the same, and say something: an id that is missing or empty (a
// minimal root has no machine id, an earlier version wrote no namespace)
// agrees with nothing.
bool Known(const std::string &AHis, const std::string &AMine)
{
  return !AHis.empty() && AHis == AMine;
}

// The holder ran on the kernel this worker runs on: the boot id is drawn
// anew at every boot of every Linux, so device numbers and pids mean the
// same to both. The host name and, where both have one, the machine id
// must agree too, so that a copied system never passes for this one.
bool SameKernel(const TClaimHolder &AHolder, const TClaimHolder &ASelf)
{
  return AHolder.Host == ASelf.Host && Known(AHolder.BootId, ASelf.BootId) &&
         (AHolder.MachineId.empty() || ASelf.MachineId.empty() || AHolder.MachineId == ASelf.MachineId);
}

// The holder's process is counted in this process's pid namespace on this
// kernel: what it says of its process can be looked at here.
bool SharesProcessesWith(const TClaimHolder &AHolder, const TClaimHolder &ASelf)
{
  return SameKernel(AHolder, ASelf) && Known(AHolder.PidNamespace, ASelf.PidNamespace) && ProcShowsOwnNamespace();
}

// The holder ran on this machine before it last booted. Only a machine id
// tells this machine from another of the same name, so without one a
// claim from another boot waits for its heartbeat to go silent.
bool RebootedSince(const TClaimHolder &AHolder, const TClaimHolder &ASelf)
{
  return AHolder.Host == ASelf.Host && Known(AHolder.MachineId, ASelf.MachineId) && !AHolder.BootId.empty() &&
         !ASelf.BootId.empty() && AHolder.BootId != ASelf.BootId;
}

// Paths may hold any byte but '\0'; a claim's lines may not hold a line
// break, so '%' and the control bytes are written as %XX.
std::string EscapedForClaim(const std::string &AText)
{
  std::string text;
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '%' || byte < 0x20 || byte == 0x7F) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      text += code;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string UnescapedFromClaim(const std::string &AText)
{
  std::string text;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '%' && i + 2 < AText.size() && std::isxdigit(static_cast<unsigned char>(AText[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(AText[i + 2]))) {
      text.push_back(static_cast<char>(std::stoi(AText.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      text.push_back(AText[i]);
    }
  }
  return text;
}

} // namespace

TClaimMovie ClaimMovieOf(const std::string &AFolder)
{
  TClaimMovie movie;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(AFolder, error);
  movie.Folder = error ? AFolder : absolute.lexically_normal().string();
  while (movie.Folder.size() > 1 && movie.Folder.back() == '/')
    movie.Folder.pop_back();
  struct stat info;
  if (stat(AFolder.c_str(), &info) == 0) {
    movie.Device = static_cast<std::uint64_t>(info.st_dev);
    movie.Inode = static_cast<std::uint64_t>(info.st_ino);
  }
  return movie;
}

bool ClaimBuildsMovie(const TClaimHolder &AHolder, const TClaimMovie &AMovie, const TClaimHolder &ASelf)
{
  if (!AHolder.Movie || AHolder.Movie->Inode == 0 || AHolder.Movie->Inode != AMovie.Inode)
    return false;
  // Device numbers mean something on one running kernel only; another host,
  // or this one before a reboot, names the shared folder by its path.
  if (SameKernel(AHolder, ASelf))
    return AHolder.Movie->Device != 0 && AHolder.Movie->Device == AMovie.Device;
  return AHolder.Movie->Folder == AMovie.Folder;
}

std::string ClaimHolderText(const TClaimHolder &AHolder)
{
  return AHolder.Host + " pid " + std::to_string(AHolder.Pid);
}

std::string ClaimFileText(const TClaimHolder &AHolder)
{
  std::ostringstream text;
  text << FirstLine << "\nhost=" << AHolder.Host << "\npid=" << AHolder.Pid << "\nboot=" << AHolder.BootId
       << "\nstarted=" << AHolder.Started << "\nheartbeat=" << AHolder.Heartbeat << "\nmachine=" << AHolder.MachineId
       << "\npid-namespace=" << AHolder.PidNamespace << "\nprocess-start=" << AHolder.ProcessStart
       << "\ninterval=" << AHolder.HeartbeatSeconds << "\n";
  if (AHolder.Movie)
    text << "movie=" << EscapedForClaim(AHolder.Movie->Folder) << "\nmovie-device=" << AHolder.Movie->Device
         << "\nmovie-inode=" << AHolder.Movie->Inode << "\n";
  if (!AHolder.TemporaryImage.empty())
    text << "temporary=" << EscapedForClaim(AHolder.TemporaryImage) << "\n";
  return text.str();
}

std::optional<TClaimHolder> ParseClaimFile(const std::string &AText)
{
  std::istringstream lines(AText);
  std::string line;
  if (!std::getline(lines, line) || line != FirstLine)
    return std::nullopt;
  TClaimHolder holder;
  const auto movie = [&holder]() -> TClaimMovie & { return holder.Movie ? *holder.Movie : holder.Movie.emplace(); };
  bool hasPid = false;
  bool hasHeartbeat = false;
  try {
    while (std::getline(lines, line)) {
      const auto equals = line.find('=');
      if (equals == std::string::npos)
        continue;
      const std::string key = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (key == "host")
        holder.Host = value;
      else if (key == "pid")
        holder.Pid = std::stol(value), hasPid = true;
      else if (key == "boot")
        holder.BootId = value;
      else if (key == "started")
        holder.Started = std::stoll(value);
      else if (key == "heartbeat")
        holder.Heartbeat = std::stoll(value), hasHeartbeat = true;
      else if (key == "machine")
        holder.MachineId = value;
      else if (key == "pid-namespace")
        holder.PidNamespace = value;
      else if (key == "process-start")
        holder.ProcessStart = std::stoull(value);
      else if (key == "interval")
        holder.HeartbeatSeconds = std::stoll(value);
      else if (key == "movie")
        movie().Folder = UnescapedFromClaim(value);
      else if (key == "movie-device")
        movie().Device = std::stoull(value);
      else if (key == "movie-inode")
        movie().Inode = std::stoull(value);
      else if (key == "temporary")
        holder.TemporaryImage = UnescapedFromClaim(value);
    }
  } catch (const std::exception &) {
    return std::nullopt;
  }
  // A claim cut short while its holder wrote it says nothing yet.
  if (!hasPid || !hasHeartbeat || holder.Host.empty())
    return std::nullopt;
  return holder;
}

std::int64_t TClaimSettings::HeartbeatSeconds() const
{
  return std::clamp<std::int64_t>(TimeoutSeconds / 3, 1, MaxHeartbeatSeconds);
}

std::int64_t TClaimSettings::SilenceAllowed(std::int64_t AHeartbeatSeconds) const
{
  // A claim cannot make takers wait longer by saying it beats rarely.
  const std::int64_t interval =
      AHeartbeatSeconds > 0 ? std::min(AHeartbeatSeconds, MaxHeartbeatSeconds) : MaxHeartbeatSeconds;
  return std::max(TimeoutSeconds, SilentHeartbeats * interval);
}

bool IsClaimAbandoned(const std::optional<TClaimHolder> &AHolder, std::int64_t AModified, std::int64_t ANow,
                      const TClaimSettings &ASettings, const TClaimHolder &ASelf)
{
  if (!AHolder)
    return OutsideSilence(AModified, ANow, ASettings.TimeoutSeconds);
  if (RebootedSince(*AHolder, ASelf))
    return true;
  if (SharesProcessesWith(*AHolder, ASelf)) {
    const TProcessSeen process = SeeProcess(AHolder->Pid);
    if (!process.Exists)
      return true;
    // The holder's own process, running: alive however long its heartbeat
    // takes (a worker with a long timeout beats rarely, a stopped one not at
    // all). Another process under its pid: the holder is gone.
    if (AHolder->ProcessStart != 0 && process.Start)
      return *process.Start != AHolder->ProcessStart;
  }
  return OutsideSilence(AHolder->Heartbeat, ANow, ASettings.SilenceAllowed(AHolder->HeartbeatSeconds));
}

TClaimHolder OwnClaimHolder()
{
  TClaimHolder holder;
  holder.Host = HostName();
  holder.Pid = static_cast<long>(getpid());
  holder.BootId = BootId();
  holder.Started = static_cast<std::int64_t>(std::time(nullptr));
  holder.Heartbeat = holder.Started;
  holder.MachineId = MachineId();
  holder.PidNamespace = PidNamespace();
  // Through /proc/self: /proc may count pids in another namespace.
  holder.ProcessStart = SeeProcessAt(OwnStatPath(), holder.Pid).Start.value_or(0);
  return holder;
}
