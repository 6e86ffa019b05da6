// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageClaimFile.h"
#include "image/ImagePath.h"

#include "image/ExistingImage.h"
#include "image/IsoBuilderError.h"
#include "image/TemporaryImageFile.h"
#include "udf/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <thread>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int AsideRandomLength = ClaimAsideRandomLength;
constexpr int ClaimAttempts = 8;
// Room for a movie path of PATH_MAX bytes, each written as %XX at worst.
constexpr std::size_t MaxClaimText = 16384;
// The line a taker adds to the claim it took over, for its holder to read.
constexpr const char *TakerKey = "taken-over-by";
// A claim that vanished may be on its way back: a racing taker that moved
// it aside by mistake puts it back at once.
constexpr int LossLooks = 3;
constexpr auto LossLookPause = std::chrono::milliseconds(50);
// A network file system answers ESTALE while a handle it gave out is being
// replaced, and EINTR when a signal comes during the call: such a create is
// tried again a few times, a little later each time.
constexpr int TransientRetries = 4;
constexpr auto FirstRetryPause = std::chrono::milliseconds(50);

std::mutex GStepHookMutex;
TClaimStepHook GStepHook;

int StepFault(TClaimStep AStep)
{
  TClaimStepHook hook;
  {
    const std::lock_guard lock(GStepHookMutex);
    hook = GStepHook;
  }
  return hook ? hook(AStep) : 0;
}

// The claim a signal handler removes; its folder descriptor and name stay
// valid while it is set.
std::atomic<const TImageClaimFile *> GActiveClaim{nullptr};

std::int64_t Now()
{
  return static_cast<std::int64_t>(std::time(nullptr));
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

namespace {

std::string ClaimPathOf(const std::string &AFinalPath, const std::string &AName)
{
  return FolderOf(AFinalPath) + "/" + AName;
}

// "its owner (user NAME)", for a message that says who may remove a file.
std::string OwnerText(uid_t AOwner)
{
  std::string buffer(4096, '\0');
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(AOwner, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return "its owner (user " + std::string(found->pw_name) + ")";
  return "its owner (uid " + std::to_string(AOwner) + ")";
}

// The file moved aside (AMovedFd) is the claim judged stale: the same file
// as the one judged and still held open (AHeldFd), whose number therefore
// cannot have gone to a new file on this host, and still of the size, time
// and text judged. Those tell a new file from it where another host's
// unlink freed the number anyway (NFS), and they tell a claim whose holder
// has beaten again since it was judged.
bool IsJudgedFile(int AMovedFd, int AHeldFd, const struct stat &AJudged, const std::string &AJudgedText)
{
  struct stat moved;
  struct stat held;
  if (fstat(AMovedFd, &moved) != 0 || fstat(AHeldFd, &held) != 0)
    return false;
  return moved.st_dev == held.st_dev && moved.st_ino == held.st_ino && moved.st_dev == AJudged.st_dev &&
         moved.st_ino == AJudged.st_ino && moved.st_size == AJudged.st_size &&
         moved.st_mtim.tv_sec == AJudged.st_mtim.tv_sec && moved.st_mtim.tv_nsec == AJudged.st_mtim.tv_nsec &&
         ReadAll(AMovedFd) == AJudgedText;
}

} // namespace

// The claim that stands, as it was judged, held open from the judging until
// it has been moved aside and compared.
struct TImageClaimFile::TJudged {
  int Fd = -1;
  struct stat Info {};
  std::string Text;
  std::optional<TClaimHolder> Holder;
};

TImageClaimFile::TImageClaimFile(const std::string &AFinalPath, const TClaimSettings &ASettings,
                                 const TClaimMovie &AMovie)
    : FFinalPath(AFinalPath), FName(ClaimFileName(NameOf(AFinalPath))), FSettings(ASettings),
      FHolder(OwnClaimHolder())
{
  FHolder.HeartbeatSeconds = FSettings.HeartbeatSeconds();
  FHolder.Movie = AMovie;
  const std::string text = ClaimFileText(FHolder);
  FIdentity = text.substr(0, text.find("\nheartbeat=") + 1);
  FFolderFd = OpenFolder();
  if (FFolderFd < 0) {
    // Not even a descriptor that only names the folder: a folder on the
    // way may not be searched, so no image can be made there either.
    if (errno == EACCES)
      return;
    throw EIsoFileError("Cannot claim image file '" + FFinalPath + "': cannot open its folder '" +
                        FolderOf(FFinalPath) + "': " + std::strerror(errno));
  }
  try {
    for (int attempt = 0; attempt < ClaimAttempts && FFd < 0; ++attempt) {
      TOutcome outcome = TryCreate();
      if (outcome == TOutcome::Again)
        outcome = Inspect();
      if (outcome == TOutcome::Unclaimable) {
        close(FFolderFd);
        FFolderFd = -1;
        return;
      }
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

// Read access lets a takeover list the folder for what a gone holder left;
// a folder that may be written but not listed still takes the claim, by a
// descriptor that only names it.
int TImageClaimFile::OpenFolder() const
{
  const std::string folder = FolderOf(FFinalPath);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES)
    return fd;
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Held: this worker holds the claim now. Again: a claim stands already.
// Unclaimable: this user may not make files in the folder, or its file
// system is read-only; the image's own file fails there for that reason,
// while an image that stands may still be kept. Any other failure fails the
// build, so that no image is ever built unclaimed.
TImageClaimFile::TOutcome TImageClaimFile::TryCreate()
{
  auto pause = FirstRetryPause;
  for (int retry = 0;; ++retry) {
    const int fault = StepFault(TClaimStep::Creating);
    FFd = fault != 0 ? -1 : openat(FFolderFd, FName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (FFd >= 0)
      break;
    const int error = fault != 0 ? fault : errno;
    if (error == EEXIST)
      return TOutcome::Again;
    if (error == EACCES || error == EROFS)
      return TOutcome::Unclaimable;
    if ((error != EINTR && error != ESTALE) || retry >= TransientRetries)
      throw EIsoFileError("Cannot claim image file '" + FFinalPath + "': cannot create its claim '" +
                          ClaimPathOf(FFinalPath, FName) + "': " + std::strerror(error));
    std::this_thread::sleep_for(pause);
    pause *= 2;
    // A stale handle may be the folder's own (replaced on the server):
    // the folder is reached by its path again.
    if (error == ESTALE) {
      const int folder = OpenFolder();
      if (folder >= 0) {
        close(FFolderFd);
        FFolderFd = folder;
      }
    }
  }
  const std::lock_guard lock(FWriteMutex);
  WriteHolder();
  return TOutcome::Held;
}

// Looks at the claim that stands: a live holder is honoured (the build is
// skipped, or waits), a gone one's claim is moved aside for the next
// attempt.
TImageClaimFile::TOutcome TImageClaimFile::Inspect()
{
  const TUniqueFd fd(openat(FFolderFd, FName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  TJudged judged;
  judged.Fd = fd.Get();
  if (fd.Get() < 0 || fstat(fd.Get(), &judged.Info) != 0) {
    // Its holder finished or gave up just now, or another host replaced it.
    if (errno == ENOENT || errno == ESTALE || errno == EINTR)
      return TOutcome::Again;
    throw EIsoFileError("Cannot read the claim '" + ClaimPathOf(FFinalPath, FName) + "' on image file '" +
                        FFinalPath + "': " + std::strerror(errno));
  }
  if (!S_ISREG(judged.Info.st_mode))
    throw EIsoFileError("Cannot claim image file '" + FFinalPath + "': '" + FName +
                        "' in its folder is not a claim file");
  judged.Text = ReadAll(fd.Get());
  judged.Holder = ParseClaimFile(judged.Text);
  const std::optional<TClaimHolder> &holder = judged.Holder;
  if (!IsClaimAbandoned(holder, judged.Info.st_mtime, Now(), FSettings, FHolder)) {
    // Only a claim that names this movie lets it be skipped; one still
    // being written is read again once it says something.
    if (!holder || (FHolder.Movie && !ClaimBuildsMovie(*holder, *FHolder.Movie, FHolder)))
      throw EClaimHeldForAnotherMovie(holder);
    throw EIsoBuilderSkipped("being built by " + ClaimHolderText(*holder));
  }
  const TOutcome moved = MoveAside(judged);
  if (moved == TOutcome::Held) {
    FTookOver = true;
    FTakenOver = holder;
    return TOutcome::Again;
  }
  return moved;
}

// Moves the claim judged stale out of the way. Held: it was that claim, and
// it is gone now. Again: the name held another claim by then, which is put
// back, or none. Unclaimable: the file system is read-only.
TImageClaimFile::TOutcome TImageClaimFile::MoveAside(const TJudged &AJudged)
{
  const std::string aside = FName + "-" + RandomSuffix();
  const int fault = StepFault(TClaimStep::Judged);
  if (fault != 0 || renameat(FFolderFd, FName.c_str(), FFolderFd, aside.c_str()) != 0) {
    const int error = fault != 0 ? fault : errno;
    // Gone already (its holder ended, or another taker moved it), or
    // replaced by another host: look again.
    if (error == ENOENT || error == ESTALE || error == EINTR)
      return TOutcome::Again;
    if (error == EROFS)
      return TOutcome::Unclaimable;
    FailUnmovable(AJudged, error);
  }
  StepFault(TClaimStep::MovedAside);
  // Compared and given the taker's line through one descriptor; a claim
  // this user may not write is still compared.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int movedFd = openat(FFolderFd, aside.c_str(), O_RDWR | O_APPEND | flags);
  const bool writable = movedFd >= 0;
  if (!writable && errno == EACCES)
    movedFd = openat(FFolderFd, aside.c_str(), O_RDONLY | flags);
  const TUniqueFd moved(movedFd);
  if (moved.Get() < 0 || !IsJudgedFile(moved.Get(), AJudged.Fd, AJudged.Info, AJudged.Text)) {
    PutBack(aside);
    return TOutcome::Again;
  }
  if (writable) {
    // Its holder, should it still run, reads this through its open file.
    const std::string line = std::string(TakerKey) + "=" + ClaimHolderText(FHolder) + "\n";
    [[maybe_unused]] const ssize_t written = write(moved.Get(), line.data(), line.size());
  }
  unlinkat(FFolderFd, aside.c_str(), 0);
  return TOutcome::Held;
}

// A racing worker's fresh claim went aside: back to its name, unless yet
// another claim stands there now (its holder then notices the loss at its
// next look, and before its image takes its name).
void TImageClaimFile::PutBack(const std::string &AAside) const
{
  if (renameat2(FFolderFd, AAside.c_str(), FFolderFd, FName.c_str(), RENAME_NOREPLACE) == 0)
    return;
  // File systems without RENAME_NOREPLACE (NFS among them) link it back;
  // those without hard links as well get a plain rename.
  if (errno != EEXIST && linkat(FFolderFd, AAside.c_str(), FFolderFd, FName.c_str(), 0) != 0 && errno != EEXIST)
    renameat(FFolderFd, AAside.c_str(), FFolderFd, FName.c_str());
  unlinkat(FFolderFd, AAside.c_str(), 0);
}

// The stale claim stays where it is, and so would this movie forever: the
// build fails, saying whose claim it is and who may remove it.
void TImageClaimFile::FailUnmovable(const TJudged &AJudged, int AError) const
{
  std::string text = "Cannot take over the stale claim '" + ClaimPathOf(FFinalPath, FName) + "' on image file '" +
                     FFinalPath + "'";
  if (AJudged.Holder)
    text += " of " + ClaimHolderText(*AJudged.Holder) + ", which is gone";
  text += ": " + std::string(std::strerror(AError));
  struct stat folder;
  if ((AError == EPERM || AError == EACCES) && fstat(FFolderFd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0)
    text += " (its folder is sticky: only a file's owner may move it)";
  throw EIsoFileError(text + "; remove the claim as " + OwnerText(AJudged.Info.st_uid) +
                      " or as root, then run again");
}

void TImageClaimFile::NameTemporaryImage(const std::string &AName)
{
  if (!Held())
    return;
  const std::lock_guard lock(FWriteMutex);
  FHolder.TemporaryImage = AName;
  WriteHolder();
}

// Under FWriteMutex.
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
  // Other hosts read the claim from the file server: a write still in this
  // host's cache would show them an empty or old claim for half a minute,
  // and a live holder's heartbeat as silent. A failed flush is tried again
  // at the next heartbeat.
  [[maybe_unused]] const int flushed = fdatasync(FFd);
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
    {
      const std::lock_guard writeLock(FWriteMutex);
      FHolder.Heartbeat = Now();
      WriteHolder();
    }
    lock.lock();
  }
}

// The unfinished image a gone holder left (kill -9, a crash, a lost host):
// only the claim's holder writes this image's temporary files, and the
// claim is this worker's now. The one the claim names goes even where the
// folder may not be listed.
void TImageClaimFile::RemoveGoneHoldersFiles() const
{
  const std::string image = NameOf(FFinalPath);
  if (FTakenOver && IsTemporaryImageNameOf(FTakenOver->TemporaryImage, image))
    unlinkat(FFolderFd, FTakenOver->TemporaryImage.c_str(), 0);
  // A descriptor of its own for the listing: the folder's may only name it.
  const int listing = openat(FFolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0)
    return;
  DIR *dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  while (const dirent *entry = readdir(dir))
    if (IsTemporaryImageNameOf(entry->d_name, image))
      unlinkat(FFolderFd, entry->d_name, 0);
  closedir(dir);
}

// What stands under the claim's name, looked at afresh (an open makes a
// network file system ask its server, where a stat may answer from its
// cache): this claim when it is the file this worker holds open and begins
// with this claim's own first lines, which no other claim has (over NFS a
// new file may get the number of one another host removed).
// Async-signal-safe.
TImageClaimFile::TStanding TImageClaimFile::LookAtName() const noexcept
{
  struct stat standing;
  struct stat own;
  const int fd = openat(FFolderFd, FName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return TStanding::Nothing;
    // A claim its holder may not read back (a umask that leaves the owner
    // no read permission): its number alone tells.
    if (errno == EACCES && fstatat(FFolderFd, FName.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstat(FFd, &own) == 0)
      return standing.st_dev == own.st_dev && standing.st_ino == own.st_ino ? TStanding::Ours : TStanding::Another;
    return TStanding::Unknown;
  }
  TStanding seen = TStanding::Unknown;
  if (fstat(fd, &standing) != 0) {
    seen = TStanding::Unknown;
  } else if (fstat(FFd, &own) != 0) {
    // This claim's own file is gone from the server.
    seen = errno == ESTALE ? TStanding::Another : TStanding::Unknown;
  } else if (standing.st_dev != own.st_dev || standing.st_ino != own.st_ino) {
    seen = TStanding::Another;
  } else {
    // The first lines are written again unchanged at every heartbeat, so a
    // write of this worker's own never shows as a difference.
    char text[1024];
    const std::size_t wanted = std::min(FIdentity.size(), sizeof text);
    std::size_t got = 0;
    ssize_t count = 1;
    while (got < wanted && count > 0) {
      count = pread(fd, text + got, wanted - got, static_cast<off_t>(got));
      if (count < 0 && errno == EINTR)
        count = 1;
      else if (count > 0)
        got += static_cast<std::size_t>(count);
    }
    if (count < 0)
      seen = TStanding::Unknown;
    else
      seen = std::memcmp(text, FIdentity.data(), got) == 0 ? TStanding::Ours : TStanding::Another;
  }
  close(fd);
  return seen;
}

bool TImageClaimFile::IsStillOurs() const
{
  return LookAtName() == TStanding::Ours;
}

// Another claim stands under the name, or none has for a few looks.
// Anything else that keeps the name from being looked at (a network file
// system's hiccup) loses nothing.
bool TImageClaimFile::IsLost() const
{
  for (int look = 0; look < LossLooks; ++look) {
    if (look > 0)
      std::this_thread::sleep_for(LossLookPause);
    const TStanding standing = LookAtName();
    if (standing != TStanding::Nothing)
      return standing == TStanding::Another;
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

void RemoveImageClaimFileNow() noexcept
{
  // Only its own claim: one that another worker took over stays.
  if (const TImageClaimFile *claim = GActiveClaim.exchange(nullptr))
    if (claim->LookAtName() == TImageClaimFile::TStanding::Ours)
      unlinkat(claim->FFolderFd, claim->FName.c_str(), 0);
}

void SetClaimStepHook(TClaimStepHook AHook)
{
  const std::lock_guard lock(GStepHookMutex);
  GStepHook = std::move(AHook);
}
