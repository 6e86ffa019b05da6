// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImageClaimFile.h"
#include "image/ImagePath.h"

#include "image/IsoBuilderError.h"
#include "image/TemporaryImageFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *ClaimMarker = ".ostrail-claim";
constexpr const char *FirstLine = "ostrail-claim 1";
constexpr int AsideRandomLength = 6;
constexpr int ClaimAttempts = 8;
constexpr std::size_t MaxClaimText = 4096;

// The claim a signal handler removes; its folder descriptor and name stay
// valid while it is set.
std::atomic<const TImageClaimFile *> GActiveClaim{nullptr};

std::int64_t Now()
{
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string HostName()
{
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return "unknown";
  return name;
}

std::string BootId()
{
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(file, id);
  return id;
}

std::string RandomSuffix()
{
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix;
  for (int i = 0; i < AsideRandomLength; ++i)
    suffix.push_back(letters[pick(generator)]);
  return suffix;
}

bool ProcessExists(long APid)
{
  if (APid <= 0 || APid > INT_MAX)
    return false;
  return kill(static_cast<pid_t>(APid), 0) == 0 || errno == EPERM;
}

// Two images whose long names share their first 200 bytes must not share a
// claim: a cut name carries a hash of the whole one.
std::string ShortenedForClaim(const std::string &AName)
{
  const std::size_t room = NAME_MAX - 1 - std::strlen(ClaimMarker) - 1 - AsideRandomLength;
  if (AName.size() <= room)
    return AName;
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : AName)
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  std::size_t length = room - 17;
  while (length > 0 && (static_cast<unsigned char>(AName[length]) & 0xC0) == 0x80)
    --length;
  return AName.substr(0, length) + "~" + text;
}

std::string ReadAll(int AFd)
{
  std::string text;
  char buffer[1024];
  while (text.size() < MaxClaimText) {
    const ssize_t count = read(AFd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

} // namespace

std::string ClaimHolderText(const TClaimHolder &AHolder)
{
  return AHolder.Host + " pid " + std::to_string(AHolder.Pid);
}

std::string ClaimFileText(const TClaimHolder &AHolder)
{
  std::ostringstream text;
  text << FirstLine << "\nhost=" << AHolder.Host << "\npid=" << AHolder.Pid << "\nboot=" << AHolder.BootId
       << "\nstarted=" << AHolder.Started << "\nheartbeat=" << AHolder.Heartbeat << "\n";
  return text.str();
}

std::optional<TClaimHolder> ParseClaimFile(const std::string &AText)
{
  std::istringstream lines(AText);
  std::string line;
  if (!std::getline(lines, line) || line != FirstLine)
    return std::nullopt;
  TClaimHolder holder;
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
  return std::clamp<std::int64_t>(TimeoutSeconds / 3, 1, 30);
}

bool IsClaimAbandoned(const std::optional<TClaimHolder> &AHolder, std::int64_t AModified, std::int64_t ANow,
                      const TClaimSettings &ASettings)
{
  if (!AHolder)
    return ANow - AModified > ASettings.TimeoutSeconds;
  static const TClaimHolder self = OwnClaimHolder();
  if (AHolder->Host == self.Host) {
    if (!AHolder->BootId.empty() && !self.BootId.empty() && AHolder->BootId != self.BootId)
      return true;
    if (!ProcessExists(AHolder->Pid))
      return true;
  }
  return ANow - AHolder->Heartbeat > ASettings.TimeoutSeconds;
}

TClaimHolder OwnClaimHolder()
{
  TClaimHolder holder;
  holder.Host = HostName();
  holder.Pid = static_cast<long>(getpid());
  holder.BootId = BootId();
  holder.Started = Now();
  holder.Heartbeat = holder.Started;
  return holder;
}

TImageClaimFile::TImageClaimFile(const std::string &AFinalPath, const TClaimSettings &ASettings)
    : FFinalPath(AFinalPath), FName(ClaimFileName(NameOf(AFinalPath))), FSettings(ASettings),
      FHolder(OwnClaimHolder())
{
  FFolderFd = open(FolderOf(AFinalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFolderFd < 0 && errno == EACCES)
    FFolderFd = open(FolderOf(AFinalPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (FFolderFd < 0)
    return;
  try {
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
      if (TryCreate())
        break;
      if (FFolderFd < 0)
        return;
      Inspect();
    }
  } catch (...) {
    close(FFolderFd);
    throw;
  }
  if (FFd < 0) {
    // Claims appear and go faster than this worker can look: others are at
    // work on this image.
    close(FFolderFd);
    throw EIsoBuilderSkipped("being built by another worker (its claim '" + FName + "' keeps changing)");
  }
  if (FTookOver)
    RemoveGoneHoldersFiles();
  GActiveClaim.store(this);
  FHeartbeat = std::thread([this] { Beat(); });
}

TImageClaimFile::~TImageClaimFile()
{
  if (FFd >= 0) {
    {
      const std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FWake.notify_all();
    if (FHeartbeat.joinable())
      FHeartbeat.join();
    const TImageClaimFile *self = this;
    GActiveClaim.compare_exchange_strong(self, nullptr);
    if (IsStillOurs())
      unlinkat(FFolderFd, FName.c_str(), 0);
    close(FFd);
  }
  if (FFolderFd >= 0)
    close(FFolderFd);
}

// True when this worker now holds the claim; false when one stands already
// (FFd stays -1). Any other failure to create gives up claiming (FFolderFd
// closed): the image's own file will say why nothing can be made there.
bool TImageClaimFile::TryCreate()
{
  FFd = openat(FFolderFd, FName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (FFd < 0) {
    if (errno != EEXIST) {
      close(FFolderFd);
      FFolderFd = -1;
    }
    return false;
  }
  struct stat info;
  if (fstat(FFd, &info) == 0)
    FInode = info.st_ino;
  WriteHolder();
  return true;
}

// Looks at the claim that stands: a live holder is honoured (the build is
// skipped), a gone one's claim is moved aside for the next attempt.
void TImageClaimFile::Inspect()
{
  const int fd = openat(FFolderFd, FName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return; // its holder finished or gave up just now
    throw EIsoFileError("Cannot read the claim '" + FolderOf(FFinalPath) + "/" + FName + "' on image file '" +
                        FFinalPath + "': " + std::strerror(errno));
  }
  struct stat info;
  const bool statted = fstat(fd, &info) == 0;
  const std::string text = statted && S_ISREG(info.st_mode) ? ReadAll(fd) : std::string();
  close(fd);
  if (!statted || !S_ISREG(info.st_mode))
    throw EIsoFileError("Cannot claim image file '" + FFinalPath + "': '" + FName +
                        "' in its folder is not a claim file");
  const std::optional<TClaimHolder> holder = ParseClaimFile(text);
  if (!IsClaimAbandoned(holder, info.st_mtime, Now(), FSettings))
    throw EIsoBuilderSkipped("being built by " + (holder ? ClaimHolderText(*holder) : std::string("another worker")));
  if (MoveAside(info.st_ino)) {
    FTookOver = true;
    FTakenOver = holder;
  }
}

// Moves the claim judged stale (inode AJudged) out of the way; true when it
// was that one and is gone now.
bool TImageClaimFile::MoveAside(ino_t AJudged)
{
  const std::string aside = FName + "-" + RandomSuffix();
  if (renameat(FFolderFd, FName.c_str(), FFolderFd, aside.c_str()) != 0)
    return false; // gone already, or taken over by another worker just now
  struct stat info;
  const bool judged = fstatat(FFolderFd, aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == AJudged;
  // A racing worker's fresh claim went aside: back to its name, unless yet
  // another claim stands there now (its holder then notices the loss at its
  // next heartbeat, and before its image takes its name).
  if (!judged && linkat(FFolderFd, aside.c_str(), FFolderFd, FName.c_str(), 0) != 0 && errno != EEXIST)
    renameat(FFolderFd, aside.c_str(), FFolderFd, FName.c_str());
  unlinkat(FFolderFd, aside.c_str(), 0);
  return judged;
}

void TImageClaimFile::WriteHolder()
{
  const std::string text = ClaimFileText(FHolder);
  // A failed write (a full disk) leaves the file's time as the heartbeat.
  if (pwrite(FFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    futimens(FFd, nullptr);
    return;
  }
  // The file is this holder's own (created with O_EXCL) and its text never
  // shrinks (the heartbeat only grows), so the cut is a safeguard whose
  // failure changes nothing the write did.
  [[maybe_unused]] const int cut = ftruncate(FFd, static_cast<off_t>(text.size()));
}

// The heartbeat thread: refreshes the claim until the destructor stops it.
void TImageClaimFile::Beat()
{
  std::unique_lock lock(FMutex);
  while (!FWake.wait_for(lock, std::chrono::seconds(FSettings.HeartbeatSeconds()), [this] { return FStopping; })) {
    lock.unlock();
    FHolder.Heartbeat = Now();
    WriteHolder();
    lock.lock();
  }
}

// The unfinished image a gone holder left (kill -9, a crash, a lost host):
// only the claim's holder writes this image's temporary files, and the
// claim is this worker's now.
void TImageClaimFile::RemoveGoneHoldersFiles() const
{
  DIR *dir = fdopendir(dup(FFolderFd));
  if (dir == nullptr)
    return;
  const std::string image = NameOf(FFinalPath);
  while (const dirent *entry = readdir(dir))
    if (IsTemporaryImageNameOf(entry->d_name, image))
      unlinkat(FFolderFd, entry->d_name, 0);
  closedir(dir);
}

bool TImageClaimFile::IsStillOurs() const
{
  struct stat info;
  return fstatat(FFolderFd, FName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == FInode;
}

void TImageClaimFile::EnsureStillHeld() const
{
  if (!Held() || IsStillOurs())
    return;
  throw EIsoFileError("Cannot put image file '" + FFinalPath +
                      "' in place: another worker took its claim over while this build stalled");
}

std::string ClaimFileName(const std::string &AImageName)
{
  // GCC 12 at -O3 warns that the "." inserted before the inlined substring
  // may overlap it (-Wrestrict), which it cannot: a known false positive of
  // libstdc++'s operator+(const char *, std::string &&).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return "." + ShortenedForClaim(AImageName) + ClaimMarker;
#pragma GCC diagnostic pop
}

bool IsClaimFileName(const std::string &AName)
{
  const std::size_t marker = std::strlen(ClaimMarker);
  if (AName.size() < 2 + marker || AName[0] != '.')
    return false;
  if (AName.compare(AName.size() - marker, marker, ClaimMarker) == 0)
    return true;
  // Moved aside during a takeover: the marker, '-' and a random suffix.
  const std::size_t aside = marker + 1 + AsideRandomLength;
  if (AName.size() < 2 + aside || AName.compare(AName.size() - aside, marker + 1, std::string(ClaimMarker) + "-") != 0)
    return false;
  return std::all_of(AName.end() - AsideRandomLength, AName.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool IsImageWorkFileName(const std::string &AName)
{
  return IsTemporaryImageName(AName) || IsClaimFileName(AName);
}

void RemoveImageClaimFileNow() noexcept
{
  if (const TImageClaimFile *claim = GActiveClaim.exchange(nullptr))
    unlinkat(claim->FFolderFd, claim->FName.c_str(), 0);
}
