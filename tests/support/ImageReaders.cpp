// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ImageReaders.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <udfread/udfread.h>

#include "support/TempDir.h"

// The process environment, which RunProcess copies so that a child inherits everything it does not
// override.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// One MiB. It is the buffer size for reading files, image contents and child output.
constexpr std::size_t ChunkSize = 1 << 20;
// Deeper than any fixture; stops a reader (or scan) that loops through a
// folder that contains itself.
constexpr int MaxDepth = 64;
// A failing comparison of a 3000-entry folder should not print 3000 lines.
constexpr std::size_t MaxReportedProblems = 40;

// Counts every problem but keeps text only for the first MaxReportedProblems. The failure message
// then gives the full count and how many were left out.
class TProblemList {
public:
  void Add(const std::string &AText) {
    ++FCount;
    if (FCount <= MaxReportedProblems)
      FText << "\n  " << AText;
  }
  bool Empty() const { return FCount == 0; }
  ::testing::AssertionResult Result(const std::string &AHeading) const {
    // No problems makes a success, whatever heading is passed.
    if (FCount == 0)
      return ::testing::AssertionSuccess();
    auto Failure = ::testing::AssertionFailure() << AHeading << ": " << FCount << " problem(s)" << FText.str();
    if (FCount > MaxReportedProblems)
      Failure << "\n  ... " << (FCount - MaxReportedProblems) << " more";
    return Failure;
  }

private:
  std::size_t FCount = 0;
  std::ostringstream FText;
};

// Root entries get no leading slash: "" and "BDMV" give "BDMV", then "BDMV" and "index.bdmv" give
// "BDMV/index.bdmv". These are the keys every tree uses, so all scanners must join the same way.
std::string JoinPath(const std::string &APrefix, const std::string &AName) {
  return APrefix.empty() ? AName : APrefix + "/" + AName;
}

// Folders show no size, because SameTree never compares folder sizes. The mtime appears only when
// one was recorded.
std::string DescribeEntry(const TTreeEntry &AEntry) {
  std::ostringstream Text;
  if (AEntry.IsDir)
    Text << "folder";
  else
    Text << "file of " << AEntry.Size << " bytes";
  if (AEntry.MTime)
    Text << ", mtime " << *AEntry.MTime;
  return Text.str();
}

// Uses stat, which follows symbolic links, so a link to a folder is walked as a folder. Anything
// that is neither a folder nor a regular file is left out of the tree. A folder is stored before
// its contents, and its recursion passes ADepth + 1 so that a looping link stops at MaxDepth.
void ScanInto(const fs::path &ADir, const std::string &APrefix, bool AWithMTimes, int ADepth, TTree &ATree) {
  if (ADepth > MaxDepth)
    throw std::runtime_error("source tree deeper than " + std::to_string(MaxDepth) + " at " + ADir.string());
  for (const fs::directory_entry &Entry : fs::directory_iterator(ADir)) {
    const std::string Name = Entry.path().filename().string();
    const std::string Relative = JoinPath(APrefix, Name);
    struct stat Info {};
    if (::stat(Entry.path().c_str(), &Info) != 0)
      ThrowSystemError("cannot stat", Entry.path());
    TTreeEntry Item;
    // Only whole seconds are kept, to match the readers that report no fraction.
    if (AWithMTimes)
      Item.MTime = static_cast<std::int64_t>(Info.st_mtim.tv_sec);
    if (S_ISDIR(Info.st_mode)) {
      Item.IsDir = true;
      ATree[Relative] = Item;
      ScanInto(Entry.path(), Relative, AWithMTimes, ADepth + 1, ATree);
    } else if (S_ISREG(Info.st_mode)) {
      Item.Size = static_cast<std::int64_t>(Info.st_size);
      ATree[Relative] = Item;
    }
  }
}

// Days since the Unix epoch, with the month and day arithmetic done by std::chrono. The epoch day
// itself gives 0, and earlier days give negative counts.
std::int64_t DaysFromCivil(int AYear, unsigned AMonth, unsigned ADay) {
  using namespace std::chrono;
  const sys_days Days{year{AYear} / month{AMonth} / day{ADay}};
  return Days.time_since_epoch().count();
}

std::vector<std::string> SevenZipEnvironment() {
  // UTF-8 so that 7-Zip neither mangles nor refuses non-ASCII names; UTC so
  // that listed times need no conversion.
  return {"LC_ALL=C.UTF-8", "TZ=UTC"};
}

// Streams the file to AConsumer in ChunkSize pieces, so files of any size need only one buffer.
void ReadWholeFile(const fs::path &APath, const std::function<void(const char *, std::size_t)> &AConsumer) {
  const int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0)
    ThrowSystemError("cannot open", APath);
  std::vector<char> Buffer(ChunkSize);
  for (;;) {
    const ssize_t Got = ::read(Fd, Buffer.data(), Buffer.size());
    if (Got < 0) {
      if (errno == EINTR)
        continue;
      // close may change errno, so the code saves it first and restores it, and ThrowSystemError
      // then reports the read's own failure.
      const int Code = errno;
      ::close(Fd);
      errno = Code;
      ThrowSystemError("cannot read", APath);
    }
    if (Got == 0)
      break;
    AConsumer(Buffer.data(), static_cast<std::size_t>(Got));
  }
  ::close(Fd);
}

} // namespace

// The root itself is not an entry. Keys are paths relative to ARoot, and mtimes are filled only
// when AWithMTimes is set.
TTree ScanSourceTree(const fs::path &ARoot, bool AWithMTimes) {
  TTree Tree;
  ScanInto(ARoot, "", AWithMTimes, 0, Tree);
  return Tree;
}

::testing::AssertionResult SameTree(const TTree &AExpected, const TTree &AActual, const std::string &AReader) {
  TProblemList Problems;
  // The first pass finds entries that are missing or differ. The second pass finds entries the
  // reader has but the source lacks.
  for (const auto &[Path, Expected] : AExpected) {
    const auto Found = AActual.find(Path);
    if (Found == AActual.end()) {
      Problems.Add("missing: '" + Path + "' (" + DescribeEntry(Expected) + ")");
      continue;
    }
    const TTreeEntry &Actual = Found->second;
    // Sizes count only for files. A folder matches any other folder whatever its Size holds.
    if (Actual.IsDir != Expected.IsDir || (!Expected.IsDir && Actual.Size != Expected.Size)) {
      Problems.Add("'" + Path + "': expected " + DescribeEntry(Expected) + ", got " + DescribeEntry(Actual));
      continue;
    }
    // Mtimes are compared only when both sides have one, so a tree scanned without times never
    // fails on time. The offset in seconds helps spot a time-zone shift.
    if (Expected.MTime && Actual.MTime && *Expected.MTime != *Actual.MTime)
      Problems.Add("'" + Path + "': mtime expected " + std::to_string(*Expected.MTime) + ", got " +
                   std::to_string(*Actual.MTime) + " (off by " + std::to_string(*Actual.MTime - *Expected.MTime) +
                   " s)");
  }
  for (const auto &[Path, Actual] : AActual)
    if (!AExpected.contains(Path))
      Problems.Add("unexpected: '" + Path + "' (" + DescribeEntry(Actual) + ")");
  return Problems.Result(AReader + " tree differs from the source");
}

// Copies the whole stream to APath and returns the byte count. The stream must yield exactly
// Size() bytes. If there are more, the copy stops with an error at once. If there are fewer, the
// error comes after the file is written.
std::int64_t WriteImageFile(IImageStream &AStream, const fs::path &APath, bool ASparse) {
  constexpr std::size_t BlockSize = 64 * 1024;
  // A static all-zero block that every read block is compared against when ASparse is set.
  static const std::array<char, BlockSize> Zeros{};
  const std::int64_t Expected = AStream.Size();
  const int Fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0)
    ThrowSystemError("cannot create", APath);
  // Closes the descriptor on every exit, including each throw below.
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } Closer{Fd};

  std::vector<char> Buffer(BlockSize);
  std::int64_t Total = 0;
  for (;;) {
    const std::size_t Got = AStream.Read(Buffer.data(), Buffer.size());
    if (Got == 0)
      break;
    if (Got > Buffer.size())
      throw std::runtime_error("image stream claims to have copied more bytes than asked for");
    Total += static_cast<std::int64_t>(Got);
    // Checked before the block is written, so an oversized stream never grows the file past
    // Size().
    if (Total > Expected)
      throw std::runtime_error("image stream yields more than its Size() of " + std::to_string(Expected) + " bytes");
    // A block that is all zeros is skipped by moving the file offset forward. The file system then
    // leaves a hole instead of storing zeros. For example, a 64 KiB zero block advances the offset
    // by 65536 and writes nothing.
    if (ASparse && std::memcmp(Buffer.data(), Zeros.data(), Got) == 0) {
      if (::lseek(Fd, static_cast<off_t>(Got), SEEK_CUR) < 0)
        ThrowSystemError("cannot seek in", APath);
      continue;
    }
    std::size_t Done = 0;
    // write may take fewer bytes than asked, so the loop repeats until the whole block is out.
    // EINTR retries the same block.
    while (Done < Got) {
      const ssize_t N = ::write(Fd, Buffer.data() + Done, Got - Done);
      if (N < 0) {
        if (errno == EINTR)
          continue;
        ThrowSystemError("cannot write", APath);
      }
      Done += static_cast<std::size_t>(N);
    }
  }
  // A trailing hole is only a seek so far; the size makes it part of the file.
  if (::ftruncate(Fd, static_cast<off_t>(Total)) != 0)
    ThrowSystemError("cannot size", APath);
  if (Total != Expected)
    throw std::runtime_error("image stream ended after " + std::to_string(Total) + " bytes, but its Size() is " +
                             std::to_string(Expected));
  return Total;
}

// Holds the source open for the comparer's whole life. Each Feed then reads the next bytes from
// where the last one stopped.
TSourceComparer::TSourceComparer(const fs::path &ASource) : FSource(ASource) {
  FFd = ::open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
  if (FFd < 0)
    ThrowSystemError("cannot open", ASource);
}

TSourceComparer::~TSourceComparer() {
  if (FFd >= 0)
    ::close(FFd);
}

// Reads as many source bytes as the reader gave and compares the two. After the first mismatch, or
// once the source has ended, later calls only advance FOffset, so Finish can report the reader's
// total. For example, if 10 bytes arrive at offset 100 and only 6 source bytes are left, then
// FSourceEnd becomes 106 and FOffset becomes 110.
void TSourceComparer::Feed(const char *AData, std::size_t ACount) {
  if (FSourceEnd || FFirstMismatch) {
    FOffset += static_cast<std::int64_t>(ACount);
    return;
  }
  // The buffer only grows, so it fits the largest chunk seen so far.
  if (FBuffer.size() < ACount)
    FBuffer.resize(ACount);
  std::size_t Have = 0;
  while (Have < ACount) {
    const ssize_t Got = ::read(FFd, FBuffer.data() + Have, ACount - Have);
    if (Got < 0) {
      if (errno == EINTR)
        continue;
      ThrowSystemError("cannot read", FSource);
    }
    if (Got == 0)
      break;
    Have += static_cast<std::size_t>(Got);
  }
  if (std::memcmp(FBuffer.data(), AData, Have) != 0) {
    const auto Pair = std::mismatch(AData, AData + Have, FBuffer.data());
    // The position is absolute: FOffset plus the index of the first differing byte within this
    // chunk.
    FFirstMismatch = FOffset + (Pair.first - AData);
  }
  if (Have < ACount)
    FSourceEnd = FOffset + static_cast<std::int64_t>(Have);
  FOffset += static_cast<std::int64_t>(ACount);
}

::testing::AssertionResult TSourceComparer::Finish(const std::string &AWhat) {
  struct stat Info {};
  // -1 stands for an unknown source size in the messages below.
  const std::int64_t SourceSize = ::fstat(FFd, &Info) == 0 ? static_cast<std::int64_t>(Info.st_size) : -1;
  // A mismatch is reported first, since its offset matters more than any difference in length.
  if (FFirstMismatch) {
    std::ostringstream Text;
    Text << AWhat << ": first differing byte at offset " << *FFirstMismatch << " (0x" << std::hex << *FFirstMismatch
         << std::dec << ") of " << SourceSize << "-byte source '" << FSource.string() << "'";
    return ::testing::AssertionFailure() << Text.str();
  }
  // The source never ran out. Reading one more byte tells whether the reader stopped early or both
  // ended together.
  if (!FSourceEnd) {
    char Extra = 0;
    if (::read(FFd, &Extra, 1) > 0)
      return ::testing::AssertionFailure() << AWhat << ": reader gave only " << FOffset << " bytes, source '"
                                           << FSource.string() << "' has " << SourceSize;
  } else if (*FSourceEnd != FOffset) {
    // The source ended, and the reader gave a different total, which was more bytes than the
    // source had.
    return ::testing::AssertionFailure() << AWhat << ": reader gave " << FOffset << " bytes, source '"
                                         << FSource.string() << "' has only " << *FSourceEnd;
  }
  return ::testing::AssertionSuccess();
}

// When the image will not open, the code releases the handle before throwing. A constructor that
// throws never runs the destructor.
TUdfReadImage::TUdfReadImage(const fs::path &AImage) {
  FUdf = udfread_init();
  if (!FUdf)
    throw std::runtime_error("udfread_init failed");
  if (udfread_open(FUdf, AImage.c_str()) < 0) {
    udfread_close(FUdf);
    FUdf = nullptr;
    throw std::runtime_error("libudfread cannot open '" + AImage.string() + "' as UDF");
  }
}

TUdfReadImage::~TUdfReadImage() {
  if (FUdf)
    udfread_close(FUdf);
}

// An empty string when libudfread reports no volume identifier.
std::string TUdfReadImage::VolumeId() const {
  const char *Id = udfread_get_volume_id(FUdf);
  return Id ? Id : "";
}

namespace {

// Builds the image tree with the same relative keys ScanSourceTree uses. The walk refuses empty
// names, names listed twice and entries of any other type, so a damaged directory shows up as an
// error instead of a silently different tree. Sub is closed on both the normal path and the
// throwing path.
void WalkUdfRead(UDFDIR *ADir, const std::string &APrefix, int ADepth, TTree &ATree) {
  if (ADepth > MaxDepth)
    throw std::runtime_error("libudfread: folders nested deeper than " + std::to_string(MaxDepth) + " at '" +
                             APrefix + "' (a folder containing itself?)");
  udfread_dirent Entry{};
  while (udfread_readdir(ADir, &Entry)) {
    const std::string Name = Entry.d_name ? Entry.d_name : "";
    const unsigned Type = Entry.d_type;
    if (Name == "." || Name == "..")
      continue;
    const std::string Relative = JoinPath(APrefix, Name);
    if (Name.empty())
      throw std::runtime_error("libudfread: entry with an empty name in '" + APrefix + "'");
    // Checked before the insert, because the map would otherwise let a second listing overwrite
    // the first.
    if (ATree.contains(Relative))
      throw std::runtime_error("libudfread: '" + Relative + "' listed twice");
    if (Type == UDF_DT_DIR) {
      ATree[Relative] = TTreeEntry{true, 0, std::nullopt};
      UDFDIR *Sub = udfread_opendir_at(ADir, Name.c_str());
      if (!Sub)
        throw std::runtime_error("libudfread cannot open folder '" + Relative + "'");
      try {
        WalkUdfRead(Sub, Relative, ADepth + 1, ATree);
      } catch (...) {
        udfread_closedir(Sub);
        throw;
      }
      udfread_closedir(Sub);
    } else if (Type == UDF_DT_REG) {
      UDFFILE *File = udfread_file_openat(ADir, Name.c_str());
      if (!File)
        throw std::runtime_error("libudfread cannot open file '" + Relative + "'");
      // The size comes from opening the file, not from the directory entry. The file is closed
      // again at once, because only its size is recorded here.
      const std::int64_t Size = udfread_file_size(File);
      udfread_file_close(File);
      ATree[Relative] = TTreeEntry{false, Size, std::nullopt};
    } else {
      throw std::runtime_error("libudfread: '" + Relative + "' is neither file nor folder (type " +
                               std::to_string(Type) + ")");
    }
  }
}

} // namespace

// The root folder is opened once and always closed, even when the walk throws.
TTree TUdfReadImage::Tree() const {
  UDFDIR *Root = udfread_opendir(FUdf, "/");
  if (!Root)
    throw std::runtime_error("libudfread cannot open the root folder");
  TTree Tree;
  try {
    WalkUdfRead(Root, "", 0, Tree);
  } catch (...) {
    udfread_closedir(Root);
    throw;
  }
  udfread_closedir(Root);
  return Tree;
}

// libudfread paths are absolute, so the relative key gets a leading slash. Reading goes on until a
// zero-byte read. The total must then equal the size the file reports, so both a short read and an
// overlong read fail.
std::int64_t TUdfReadImage::ReadFile(const std::string &ARelative,
                                     const std::function<void(const char *, std::size_t)> &AConsumer) const {
  const std::string Path = "/" + ARelative;
  UDFFILE *File = udfread_file_open(FUdf, Path.c_str());
  if (!File)
    throw std::runtime_error("libudfread cannot open file '" + ARelative + "'");
  struct TCloser {
    UDFFILE *File;
    ~TCloser() { udfread_file_close(File); }
  } Closer{File};
  const std::int64_t Size = udfread_file_size(File);
  std::vector<char> Buffer(ChunkSize);
  std::int64_t Total = 0;
  for (;;) {
    const ssize_t Got = udfread_file_read(File, Buffer.data(), Buffer.size());
    if (Got < 0)
      throw std::runtime_error("libudfread: read error in '" + ARelative + "' at offset " + std::to_string(Total) +
                               " of " + std::to_string(Size));
    if (Got == 0)
      break;
    Total += Got;
    AConsumer(Buffer.data(), static_cast<std::size_t>(Got));
  }
  if (Total != Size)
    throw std::runtime_error("libudfread: '" + ARelative + "' has size " + std::to_string(Size) + " but gave " +
                             std::to_string(Total) + " bytes");
  return Size;
}

::testing::AssertionResult UdfReadMatchesSource(const fs::path &AImage, const fs::path &ASourceRoot) {
  // The trees are compared first. Bytes are compared only when the trees match, so every source
  // file is known to exist in the image. Errors in one file are collected, and the other files are
  // still checked.
  try {
    const TTree Source = ScanSourceTree(ASourceRoot, false);
    TUdfReadImage Image(AImage);
    const TTree Tree = Image.Tree();
    auto TreeResult = SameTree(Source, Tree, "libudfread");
    if (!TreeResult)
      return TreeResult;
    TProblemList Problems;
    for (const auto &[Path, Entry] : Source) {
      if (Entry.IsDir)
        continue;
      TSourceComparer Comparer(ASourceRoot / fs::path(Path));
      try {
        Image.ReadFile(Path, [&](const char *AData, std::size_t ACount) { Comparer.Feed(AData, ACount); });
      } catch (const std::exception &AError) {
        Problems.Add(AError.what());
        continue;
      }
      if (auto Result = Comparer.Finish("'" + Path + "'"); !Result)
        Problems.Add(Result.message());
    }
    return Problems.Result("libudfread bytes differ from the source");
  } catch (const std::exception &AError) {
    return ::testing::AssertionFailure() << AError.what();
  }
}

// Prints the command, then its exit code and each output cut to its first 8000 characters.
std::string TProcessResult::Describe(const std::vector<std::string> &AArgv) const {
  std::ostringstream Text;
  for (const std::string &Arg : AArgv)
    Text << (&Arg == &AArgv.front() ? "" : " ") << Arg;
  Text << "\n  exit code " << ExitCode;
  if (!Out.empty())
    Text << "\n  stdout:\n" << Out.substr(0, 8000);
  if (!Err.empty())
    Text << "\n  stderr:\n" << Err.substr(0, 8000);
  return Text.str();
}

// Starts AArgv[0], found through PATH, with stdin read from /dev/null and with stdout and stderr
// on pipes. It waits for the child to exit. Stdout is passed to AOnStdout when given and collected
// otherwise. Stderr is always collected.
TProcessResult RunProcess(const std::vector<std::string> &AArgv, const std::vector<std::string> &AEnvironment,
                          const std::function<void(const char *, std::size_t)> &AOnStdout) {
  if (AArgv.empty())
    throw std::invalid_argument("RunProcess without a program");
  std::vector<std::string> Environment = AEnvironment;
  // Overrides come first. Each inherited variable is added only when no override has the same
  // name, so for example TZ=UTC replaces the caller's TZ.
  for (char **Var = environ; *Var; ++Var) {
    const std::string Entry = *Var;
    const std::string Name = Entry.substr(0, Entry.find('='));
    const bool Overridden = std::any_of(AEnvironment.begin(), AEnvironment.end(), [&](const std::string &AOverride) {
      return AOverride.substr(0, AOverride.find('=')) == Name;
    });
    if (!Overridden)
      Environment.push_back(Entry);
  }
  std::vector<char *> Argv, Envp;
  for (const std::string &Arg : AArgv)
    Argv.push_back(const_cast<char *>(Arg.c_str()));
  Argv.push_back(nullptr);
  for (const std::string &Var : Environment)
    Envp.push_back(const_cast<char *>(Var.c_str()));
  Envp.push_back(nullptr);

  int OutPipe[2], ErrPipe[2];
  // O_CLOEXEC keeps these pipe ends out of the child. The dup2 actions below give the child its
  // own copies on descriptors 1 and 2, and those copies stay open across exec.
  if (::pipe2(OutPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  if (::pipe2(ErrPipe, O_CLOEXEC) != 0) {
    ::close(OutPipe[0]);
    ::close(OutPipe[1]);
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, OutPipe[1], 1);
  posix_spawn_file_actions_adddup2(&Actions, ErrPipe[1], 2);
  pid_t Pid = -1;
  const int SpawnError = ::posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(OutPipe[1]);
  ::close(ErrPipe[1]);

  TProcessResult Result;
  // A failed start is returned as a result with the reason in Err, not as an exception.
  if (SpawnError != 0) {
    ::close(OutPipe[0]);
    ::close(ErrPipe[0]);
    Result.Err = "cannot start " + AArgv[0] + ": " + std::strerror(SpawnError);
    return Result;
  }

  std::vector<char> Buffer(ChunkSize);
  // Both pipes are polled together, so a child that fills its stderr pipe while stdout is still
  // being read cannot stall.
  pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
  int Open = 2;
  std::string ConsumerError;
  while (Open > 0) {
    if (::poll(Fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (pollfd &Fd : Fds) {
      if (Fd.fd < 0 || Fd.revents == 0)
        continue;
      const ssize_t Got = ::read(Fd.fd, Buffer.data(), Buffer.size());
      if (Got < 0 && errno == EINTR)
        continue;
      // End of file or a read error retires that pipe. A descriptor of -1 makes poll ignore the
      // entry from then on.
      if (Got <= 0) {
        ::close(Fd.fd);
        Fd.fd = -1;
        --Open;
        continue;
      }
      if (&Fd == &Fds[1])
        Result.Err.append(Buffer.data(), static_cast<std::size_t>(Got));
      else if (!AOnStdout)
        Result.Out.append(Buffer.data(), static_cast<std::size_t>(Got));
      else if (ConsumerError.empty()) {
        try {
          AOnStdout(Buffer.data(), static_cast<std::size_t>(Got));
        } catch (const std::exception &AError) {
          // Keep draining so the child is not left blocked on a full pipe.
          ConsumerError = AError.what();
        }
      }
    }
  }
  for (pollfd &Fd : Fds)
    if (Fd.fd >= 0)
      ::close(Fd.fd);
  int Status = 0;
  // The child is reaped even when a consumer failed, so no zombie is left behind.
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  // ExitCode is -1 when the child did not exit normally. Signal holds the signal that ended it, or
  // 0.
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
  // Rethrown only after the child has exited and has been reaped.
  if (!ConsumerError.empty())
    throw std::runtime_error(ConsumerError);
  return Result;
}

// Collects the lines from either output that start with one of the markers. A line that contains
// "Headers Error" anywhere is also kept.
std::vector<std::string> SevenZipProblems(const TProcessResult &AResult) {
  std::vector<std::string> Problems;
  for (const std::string *Text : {&AResult.Out, &AResult.Err}) {
    std::istringstream Lines(*Text);
    std::string Line;
    while (std::getline(Lines, Line)) {
      // Entry lines are "Key = value"; 7-Zip's own reports start with a
      // capitalised keyword, never with an entry key.
      static const char *const Markers[] = {"ERROR", "Error", "WARNING", "Warning", "Open ERROR",
                                            "Open WARNING", "Sub items Errors", "Headers Error",
                                            "Unexpected end", "There are data after", "Can not open",
                                            "Can't open"};
      for (const char *Marker : Markers)
        if (Line.rfind(Marker, 0) == 0 || Line.find("Headers Error") != std::string::npos) {
          Problems.push_back(Line);
          break;
        }
    }
  }
  return Problems;
}

// Parses the -slt listing in three states. Lines before "--" are skipped. "Key = value" lines
// after "--" go to Archive. After "----------", each entry's pairs build up in Fields until a
// blank line.
TSevenZipListing SevenZipList(const fs::path &AImage) {
  TSevenZipListing Listing;
  Listing.Process = RunProcess({"7zz", "l", "-slt", "-bd", AImage.string()}, SevenZipEnvironment());
  Listing.Problems = SevenZipProblems(Listing.Process);
  enum { BeforeArchive, InArchive, InEntries } State = BeforeArchive;
  std::map<std::string, std::string> Fields;
  // Turns the gathered fields into one tree entry, keyed by the Path field. A group without Path
  // is dropped. Fields is cleared either way.
  auto Flush = [&] {
    if (Fields.contains("Path")) {
      TTreeEntry Entry;
      // "+" in the Folder field marks a folder. Folders keep no size.
      Entry.IsDir = Fields["Folder"] == "+";
      if (!Entry.IsDir && !Fields["Size"].empty())
        Entry.Size = std::stoll(Fields["Size"]);
      Entry.MTime = ParseSevenZipTime(Fields["Modified"]);
      Listing.Tree[Fields["Path"]] = Entry;
    }
    Fields.clear();
  };
  std::istringstream Lines(Listing.Process.Out);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (State == BeforeArchive) {
      if (Line == "--")
        State = InArchive;
      continue;
    }
    if (Line == "----------") {
      State = InEntries;
      continue;
    }
    if (State == InEntries && Line.empty()) {
      Flush();
      continue;
    }
    const std::size_t Equals = Line.find(" = ");
    if (Equals == std::string::npos)
      continue;
    const std::string Key = Line.substr(0, Equals), Value = Line.substr(Equals + 3);
    if (State == InArchive)
      Listing.Archive.emplace(Key, Value);
    else
      Fields[Key] = Value;
  }
  // The last entry may not end with a blank line, so the gathered fields are flushed once more.
  Flush();
  return Listing;
}

// -y answers every prompt, so the extraction never waits for input that is read from /dev/null.
TProcessResult SevenZipExtract(const fs::path &AImage, const fs::path &AOutDir) {
  return RunProcess({"7zz", "x", "-y", "-bd", "-o" + AOutDir.string(), AImage.string()}, SevenZipEnvironment());
}

TProcessResult SevenZipStream(const fs::path &AImage, const std::string &ARelative,
                              const std::function<void(const char *, std::size_t)> &AConsumer) {
  // -spd: the name is a name, not a wildcard pattern.
  return RunProcess({"7zz", "x", "-so", "-spd", "-bd", AImage.string(), ARelative}, SevenZipEnvironment(), AConsumer);
}

::testing::AssertionResult SevenZipListMatchesSource(const fs::path &AImage, const fs::path &ASourceRoot) {
  // Mtimes are scanned, so the listed modification times must match the source to the second.
  try {
    const TSevenZipListing Listing = SevenZipList(AImage);
    if (Listing.Process.ExitCode != 0 || !Listing.Problems.empty())
      return ::testing::AssertionFailure()
             << "7-Zip listing failed: " << Listing.Process.Describe({"7zz", "l", "-slt", AImage.string()});
    return SameTree(ScanSourceTree(ASourceRoot, true), Listing.Tree, "7-Zip listing");
  } catch (const std::exception &AError) {
    return ::testing::AssertionFailure() << AError.what();
  }
}

::testing::AssertionResult SevenZipExtractMatchesSource(const fs::path &AImage, const fs::path &ASourceRoot,
                                                        const fs::path &AScratch) {
  try {
    const TProcessResult Process = SevenZipExtract(AImage, AScratch);
    if (Process.ExitCode != 0 || !SevenZipProblems(Process).empty())
      return ::testing::AssertionFailure()
             << "7-Zip extraction failed: " << Process.Describe({"7zz", "x", "-y", "-o" + AScratch.string(), AImage.string()});
    // Checked before scanning, because the scratch folder exists only when 7-Zip created it.
    if (!fs::is_directory(AScratch))
      return ::testing::AssertionFailure() << "7-Zip extracted nothing";
    const TTree Source = ScanSourceTree(ASourceRoot, true);
    // The extracted files are scanned with mtimes too, which checks that extraction kept the
    // times.
    auto TreeResult = SameTree(Source, ScanSourceTree(AScratch, true), "7-Zip extraction");
    if (!TreeResult)
      return TreeResult;
    TProblemList Problems;
    for (const auto &[Path, Entry] : Source) {
      if (Entry.IsDir)
        continue;
      TSourceComparer Comparer(ASourceRoot / fs::path(Path));
      ReadWholeFile(AScratch / fs::path(Path), [&](const char *AData, std::size_t ACount) { Comparer.Feed(AData, ACount); });
      if (auto Result = Comparer.Finish("'" + Path + "'"); !Result)
        Problems.Add(Result.message());
    }
    return Problems.Result("7-Zip extracted bytes differ from the source");
  } catch (const std::exception &AError) {
    return ::testing::AssertionFailure() << AError.what();
  }
}

::testing::AssertionResult SevenZipStreamMatchesSource(const fs::path &AImage, const std::string &ARelative,
                                                       const fs::path &ASource) {
  // The bytes are compared while 7-Zip writes them, through Feed. The file never touches the disk.
  try {
    TSourceComparer Comparer(ASource);
    const TProcessResult Process =
        SevenZipStream(AImage, ARelative, [&](const char *AData, std::size_t ACount) { Comparer.Feed(AData, ACount); });
    if (Process.ExitCode != 0 || !SevenZipProblems(Process).empty())
      return ::testing::AssertionFailure()
             << "7-Zip streaming failed: " << Process.Describe({"7zz", "x", "-so", "-spd", AImage.string(), ARelative});
    return Comparer.Finish("7-Zip '" + ARelative + "'");
  } catch (const std::exception &AError) {
    return ::testing::AssertionFailure() << AError.what();
  }
}

// An empty string for a missing key, the same as for a key with an empty value.
std::string TUdfInfo::Field(const std::string &AKey) const {
  const auto Found = Fields.find(AKey);
  return Found == Fields.end() ? std::string() : Found->second;
}

// Splits each line at its first '='. emplace keeps the first value of a repeated key.
TUdfInfo RunUdfInfo(const fs::path &AImage) {
  TUdfInfo Info;
  Info.Process = RunProcess({"udfinfo", AImage.string()}, {"LC_ALL=C.UTF-8"});
  std::istringstream Lines(Info.Process.Out);
  std::string Line;
  while (std::getline(Lines, Line)) {
    const std::size_t Equals = Line.find('=');
    if (Equals != std::string::npos)
      Info.Fields.emplace(Line.substr(0, Equals), Line.substr(Equals + 1));
  }
  return Info;
}

// The fraction is dropped: all time comparisons are in whole seconds.
std::optional<std::int64_t> ParseSevenZipTime(const std::string &AText) {
  // Reads "Y-M-D h:m:s" and returns seconds since the Unix epoch. Any text with fewer than six
  // numbers gives nullopt.
  int Year = 0;
  unsigned Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  if (std::sscanf(AText.c_str(), "%d-%u-%u %u:%u:%u", &Year, &Month, &Day, &Hour, &Minute, &Second) != 6)
    return std::nullopt;
  return DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Minute * 60 + Second;
}

// The high byte and the low byte are printed in hex around a dot, with the low byte padded to two
// digits. For example, 0x0250 gives "2.50" and 0x0102 gives "1.02".
std::string RevisionText(int ARevision) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%x.%02x", (ARevision >> 8) & 0xFF, ARevision & 0xFF);
  return Text;
}
