// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImageClaimFile.h"
#include "image/ImagePath.h"

#include "image/ExistingImage.h"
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
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <thread>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *ClaimMarker = ".ostrail-claim";
constexpr const char *FirstLine = "ostrail-claim 1";
constexpr int AsideRandomLength = 6;
constexpr int ClaimAttempts = 8;
// Room for a movie path of PATH_MAX bytes, each written as %XX at worst.
constexpr std::size_t MaxClaimText = 16384;
// How many of its holder's heartbeats a claim may miss before it is stale.
constexpr std::int64_t SilentHeartbeats = 3;
// The line a taker adds to the claim it took over, for its holder to read.
constexpr const char *TakerKey = "taken-over-by";
// A claim that vanished may be on its way back: a racing taker that moved
// it aside by mistake puts it back at once.
constexpr int LossLooks = 3;
constexpr auto LossLookPause = std::chrono::milliseconds(50);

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

// A process as this host sees it: whether it runs (a zombie has ended) and
// when it started, which tells it from a later process given the same pid.
struct TProcessSeen {
  bool Exists = false;
  std::optional<std::uint64_t> Start; // clock ticks after boot; unknown where /proc hides it
};

TProcessSeen SeeProcess(long APid)
{
  if (APid <= 0 || APid > INT_MAX)
    return {};
  // Through the main thread's entry, which the kernel fills as it fills
  // /proc/PID/stat: qemu-user answers /proc/PID/stat of the program it runs
  // itself, with a start time of its own making, so the start a worker
  // records of itself would match no other worker's reading.
  const std::string pid = std::to_string(APid);
  std::ifstream file("/proc/" + pid + "/task/" + pid + "/stat");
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

// The holder's process is counted in this process's pid namespace on this
// machine: what it says of its process can be looked at here.
bool SharesProcessesWith(const TClaimHolder &AHolder, const TClaimHolder &ASelf)
{
  const auto agree = [](const std::string &AHis, const std::string &AMine) {
    return AHis.empty() || AMine.empty() || AHis == AMine;
  };
  return AHolder.Host == ASelf.Host && agree(AHolder.MachineId, ASelf.MachineId) &&
         agree(AHolder.PidNamespace, ASelf.PidNamespace);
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
  const bool sameMachine = AHolder.Host == ASelf.Host && !AHolder.MachineId.empty() &&
                           AHolder.MachineId == ASelf.MachineId;
  // Device numbers mean something on one machine only; another host names
  // the shared folder by its path.
  if (sameMachine)
    return AHolder.Movie->Device != 0 && AHolder.Movie->Device == AMovie.Device;
  return AHolder.Movie->Folder == AMovie.Folder;
}

namespace {

std::string HeldText(const std::optional<TClaimHolder> &AHolder)
{
  if (!AHolder)
    return "claimed by another worker for a movie its claim does not name yet";
  return "claimed by " + ClaimHolderText(*AHolder) + " for " +
         (AHolder->Movie ? "'" + AHolder->Movie->Folder + "'" : std::string("a movie its claim does not name"));
}

} // namespace

EClaimHeldForAnotherMovie::EClaimHeldForAnotherMovie(std::optional<TClaimHolder> AHolder)
    : std::runtime_error(HeldText(AHolder)), FHolder(std::move(AHolder))
{
}

std::string EClaimHeldForAnotherMovie::HolderText() const
{
  return FHolder ? ClaimHolderText(*FHolder) : std::string("another worker");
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
                      const TClaimSettings &ASettings)
{
  if (!AHolder)
    return OutsideSilence(AModified, ANow, ASettings.TimeoutSeconds);
  static const TClaimHolder self = OwnClaimHolder();
  if (SharesProcessesWith(*AHolder, self)) {
    const bool bootsKnown = !AHolder->BootId.empty() && !self.BootId.empty();
    if (bootsKnown && AHolder->BootId != self.BootId)
      return true;
    const TProcessSeen process = SeeProcess(AHolder->Pid);
    if (!process.Exists)
      return true;
    // The holder's own process, running: alive however long its heartbeat
    // takes (a worker with a long timeout beats rarely, a stopped one not at
    // all). Another process under its pid: the holder is gone.
    if (bootsKnown && AHolder->ProcessStart != 0 && process.Start)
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
  holder.Started = Now();
  holder.Heartbeat = holder.Started;
  holder.MachineId = MachineId();
  holder.PidNamespace = PidNamespace();
  holder.ProcessStart = SeeProcess(holder.Pid).Start.value_or(0);
  return holder;
}

TImageClaimFile::TImageClaimFile(const std::string &AFinalPath, const TClaimSettings &ASettings,
                                 const TClaimMovie &AMovie)
    : FFinalPath(AFinalPath), FName(ClaimFileName(NameOf(AFinalPath))), FSettings(ASettings),
      FHolder(OwnClaimHolder())
{
  FHolder.HeartbeatSeconds = FSettings.HeartbeatSeconds();
  FHolder.Movie = AMovie;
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
  struct stat image;
  if (stat(FFinalPath.c_str(), &image) == 0) {
    FImageExisted = true;
    FImageDevice = image.st_dev;
    FImageInode = image.st_ino;
  }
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
  if (!IsClaimAbandoned(holder, info.st_mtime, Now(), FSettings)) {
    // Only a claim that names this movie lets it be skipped; one still
    // being written is read again once it says something.
    if (!holder || (FHolder.Movie && !ClaimBuildsMovie(*holder, *FHolder.Movie, FHolder)))
      throw EClaimHeldForAnotherMovie(holder);
    throw EIsoBuilderSkipped("being built by " + ClaimHolderText(*holder));
  }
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
  if (judged) {
    // Its holder, should it still run, reads this through its open file.
    const int fd = openat(FFolderFd, aside.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const std::string line = std::string(TakerKey) + "=" + ClaimHolderText(FHolder) + "\n";
      [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
      close(fd);
    }
  }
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
    // A claim taken over is no longer written: the taker's name stays in it.
    if (IsLost()) {
      const std::string taker = TakerText();
      {
        const std::lock_guard takerLock(FTakerMutex);
        FTakerSeen = taker;
      }
      FLost = true;
      lock.lock();
      return;
    }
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

// Another claim stands under the name, or none has for a few looks.
// Anything else that keeps the name from being looked at (a network file
// system's hiccup) loses nothing.
bool TImageClaimFile::IsLost() const
{
  for (int look = 0; look < LossLooks; ++look) {
    if (look > 0)
      std::this_thread::sleep_for(LossLookPause);
    struct stat info;
    if (fstatat(FFolderFd, FName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      return info.st_ino != FInode;
    if (errno != ENOENT)
      return false;
  }
  return true;
}

// "HOST pid N" of the worker that took the claim over: the line it wrote
// into this claim's file, else the claim that stands now.
std::string TImageClaimFile::TakerText() const
{
  {
    const std::lock_guard lock(FTakerMutex);
    if (!FTakerSeen.empty())
      return FTakerSeen;
  }
  std::string buffer(MaxClaimText, '\0');
  const ssize_t count = pread(FFd, buffer.data(), buffer.size(), 0);
  buffer.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  std::istringstream lines(buffer);
  const std::string prefix = std::string(TakerKey) + "=";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size())
      return line.substr(prefix.size());
  const int fd = openat(FFolderFd, FName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const std::optional<TClaimHolder> holder = regular ? ParseClaimFile(ReadAll(fd)) : std::nullopt;
    close(fd);
    if (holder)
      return ClaimHolderText(*holder);
  }
  return "another worker";
}

// A disc image stands at the image path that did not when the claim was won.
bool TImageClaimFile::TakersImageStands() const
{
  struct stat info;
  if (stat(FFinalPath.c_str(), &info) != 0)
    return false;
  if (FImageExisted && info.st_dev == FImageDevice && info.st_ino == FImageInode)
    return false;
  return HoldsDiscImage(FFinalPath);
}

std::optional<TImageClaimFile::TLoss> TImageClaimFile::Loss() const noexcept
{
  try {
    if (!Held() || (!FLost && !IsLost()))
      return std::nullopt;
    const bool stands = TakersImageStands();
    return TLoss{TakerText(), stands};
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> TImageClaimFile::LossText() const noexcept
{
  try {
    const auto loss = Loss();
    if (!loss)
      return std::nullopt;
    return (loss->ImageStands ? "finished by " : "taken over by ") + loss->Taker;
  } catch (...) {
    return std::nullopt;
  }
}

void TImageClaimFile::EnsureStillHeld() const
{
  if (const auto loss = LossText())
    throw EIsoBuilderSkipped(*loss);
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
  // Only its own claim: one that another worker took over stays.
  struct stat info;
  if (const TImageClaimFile *claim = GActiveClaim.exchange(nullptr))
    if (fstatat(claim->FFolderFd, claim->FName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == claim->FInode)
      unlinkat(claim->FFolderFd, claim->FName.c_str(), 0);
}
