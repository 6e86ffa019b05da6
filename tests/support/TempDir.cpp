// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TFd {
public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0)
      ::close(FFd);
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

void WriteAll(int AFd, const char *AData, std::size_t ACount, const fs::path &APath) {
  while (ACount > 0) {
    const ssize_t Done = ::write(AFd, AData, ACount);
    if (Done < 0) {
      if (errno == EINTR)
        continue;
      ThrowSystemError("cannot write", APath);
    }
    AData += Done;
    ACount -= static_cast<std::size_t>(Done);
  }
}

// Tests chmod entries to 000; without this the cleanup of a non-root run
// would stop at them and leave the folder behind.
void MakeRemovable(const fs::path &ARoot) {
  std::error_code Ignored;
  fs::permissions(ARoot, fs::perms::owner_all, fs::perm_options::add, Ignored);
  for (auto It = fs::recursive_directory_iterator(ARoot, fs::directory_options::skip_permission_denied, Ignored);
       It != fs::recursive_directory_iterator(); It.increment(Ignored)) {
    if (Ignored)
      break;
    if (It->is_symlink(Ignored))
      continue;
    fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
  }
}

} // namespace

[[noreturn]] void ThrowSystemError(const std::string &AWhat, const fs::path &APath) {
  const int Code = errno;
  throw std::runtime_error(AWhat + " '" + APath.string() + "': " + std::strerror(Code));
}

fs::path DefaultTempBase() {
  const char *Base = std::getenv("TMPDIR");
  return Base && *Base ? Base : "/tmp";
}

TTempDir::TTempDir(const std::string &APrefix) : TTempDir(DefaultTempBase(), APrefix) {}

TTempDir::TTempDir(const fs::path &ABase, const std::string &APrefix) {
  std::string Template = (ABase / (APrefix + "-XXXXXX")).string();
  if (!::mkdtemp(Template.data()))
    ThrowSystemError("cannot create temporary folder", Template);
  FPath = Template;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  fs::remove_all(FPath, Ignored);
  if (fs::exists(fs::symlink_status(FPath, Ignored))) {
    MakeRemovable(FPath);
    fs::remove_all(FPath, Ignored);
  }
}

fs::path TTempDir::operator/(const std::string &ARelative) const {
  return ARelative.empty() ? FPath : FPath / fs::path(ARelative);
}

fs::path TTempDir::MakeDir(const std::string &ARelative) const {
  const fs::path Full = *this / ARelative;
  fs::create_directories(Full);
  return Full;
}

fs::path TTempDir::WriteFile(const std::string &ARelative, std::string_view ABytes) const {
  const fs::path Full = *this / ARelative;
  fs::create_directories(Full.parent_path());
  TFd Fd(::open(Full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (Fd.Get() < 0)
    ThrowSystemError("cannot create", Full);
  WriteAll(Fd.Get(), ABytes.data(), ABytes.size(), Full);
  return Full;
}

fs::path TTempDir::WriteSparseFile(const std::string &ARelative, std::int64_t ASize,
                                   const std::vector<TBytePatch> &APatches) const {
  const fs::path Full = *this / ARelative;
  fs::create_directories(Full.parent_path());
  TFd Fd(::open(Full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (Fd.Get() < 0)
    ThrowSystemError("cannot create", Full);
  if (::ftruncate(Fd.Get(), ASize) != 0)
    ThrowSystemError("cannot size", Full);
  for (const TBytePatch &Patch : APatches) {
    if (Patch.Offset < 0 || Patch.Offset + static_cast<std::int64_t>(Patch.Bytes.size()) > ASize)
      throw std::invalid_argument("patch outside the file " + Full.string());
    std::size_t Done = 0;
    while (Done < Patch.Bytes.size()) {
      const ssize_t N = ::pwrite(Fd.Get(), Patch.Bytes.data() + Done, Patch.Bytes.size() - Done,
                                 Patch.Offset + static_cast<off_t>(Done));
      if (N < 0) {
        if (errno == EINTR)
          continue;
        ThrowSystemError("cannot write", Full);
      }
      Done += static_cast<std::size_t>(N);
    }
  }
  return Full;
}

fs::path TTempDir::MakeSymlink(const std::string &ARelative, const std::string &ATarget) const {
  const fs::path Full = *this / ARelative;
  fs::create_directories(Full.parent_path());
  if (::symlink(ATarget.c_str(), Full.c_str()) != 0)
    ThrowSystemError("cannot create link", Full);
  return Full;
}

fs::path TTempDir::MakeFifo(const std::string &ARelative) const {
  const fs::path Full = *this / ARelative;
  fs::create_directories(Full.parent_path());
  if (::mkfifo(Full.c_str(), 0644) != 0)
    ThrowSystemError("cannot create FIFO", Full);
  return Full;
}

fs::path TTempDir::MakeSocket(const std::string &ARelative) const {
  const fs::path Full = *this / ARelative;
  fs::create_directories(Full.parent_path());
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Full.native().size() >= sizeof(Address.sun_path))
    throw std::invalid_argument("socket path too long: " + Full.string());
  std::memcpy(Address.sun_path, Full.c_str(), Full.native().size() + 1);
  TFd Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (Fd.Get() < 0)
    ThrowSystemError("cannot create socket for", Full);
  if (::bind(Fd.Get(), reinterpret_cast<const sockaddr *>(&Address), sizeof(Address)) != 0)
    ThrowSystemError("cannot bind socket", Full);
  return Full;
}

void TTempDir::SetMTime(const std::string &ARelative, std::int64_t ASeconds, long ANanoseconds) const {
  const fs::path Full = *this / ARelative;
  timespec Times[2];
  Times[0].tv_sec = static_cast<time_t>(ASeconds);
  Times[0].tv_nsec = ANanoseconds;
  Times[1] = Times[0];
  if (::utimensat(AT_FDCWD, Full.c_str(), Times, 0) != 0)
    ThrowSystemError("cannot set time of", Full);
}

void TTempDir::FreezeAccessTimes(const std::string &ARelative) const {
  timespec Times[2];
  ::clock_gettime(CLOCK_REALTIME, &Times[0]);
  Times[0].tv_sec += 86400;
  Times[1].tv_nsec = UTIME_OMIT;
  const fs::path Root = *this / ARelative;
  auto Freeze = [&Times](const fs::path &APath) {
    if (::utimensat(AT_FDCWD, APath.c_str(), Times, AT_SYMLINK_NOFOLLOW) != 0)
      ThrowSystemError("cannot set time of", APath);
  };
  Freeze(Root);
  for (const auto &Entry : fs::recursive_directory_iterator(Root))
    Freeze(Entry.path());
}

std::string PatternBytes(std::size_t ACount, std::uint64_t ASeed) {
  std::string Bytes(ACount, '\0');
  // splitmix64: cheap, and well mixed even for neighbouring seeds.
  std::uint64_t State = ASeed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (std::size_t I = 0; I < ACount; I += 8) {
    State += 0x9E3779B97F4A7C15ull;
    std::uint64_t Z = State;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    Z ^= Z >> 31;
    for (std::size_t K = 0; K < 8 && I + K < ACount; ++K)
      Bytes[I + K] = static_cast<char>(Z >> (8 * K));
  }
  return Bytes;
}

std::string ReadWholeFile(const std::filesystem::path &APath)
{
  std::ifstream stream(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

std::vector<std::string> HiddenNames(const std::filesystem::path &AFolder)
{
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(AFolder))
    if (entry.path().filename().string()[0] == '.')
      names.push_back(entry.path().filename().string());
  return names;
}
