// SPDX-License-Identifier: GPL-3.0-or-later
// The mount through libfuse's low-level interface: the kernel names every
// image by its node number (TImageLibrary's), never by its path, and is
// told when what it holds of a node or a name is out of date.
#define FUSE_USE_VERSION 312
#include "mount/FuseMount.h"
#include "mount/MountLog.h"
#include "mount/MountTable.h"
#include "mount/NameNotifier.h"
#include "mount/SelfRequests.h"

#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// A listing asked for shows movies added or removed since the latest
// search, searching again at most this often; so does a lookup of a name
// not listed.
constexpr std::chrono::milliseconds ListingMaxAge{2000};
// How long the kernel may keep a size or a name without asking again.
constexpr double AttributeTimeout = 1.0;
constexpr double EntryTimeout = 1.0;

struct TServer {
  TImageLibrary &Library;
  std::string MountPoint;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::time_t MountTime = 0;
  fuse_session *Session = nullptr;
  std::unique_ptr<TNameNotifier> Names;
};

// An open image: the plan its reads come from, whatever happens to the movie.
struct TOpenImage {
  std::string Name;
  std::int64_t Time = 0;
  std::shared_ptr<TPlannedImage> Plan;
};

// The root folder's listing as it was when it was opened.
struct TOpenListing {
  std::vector<TListedImage> Images;
};

TServer &Server(fuse_req_t ARequest)
{
  return *static_cast<TServer *>(fuse_req_userdata(ARequest));
}

// A request of this process is refused at once, never served (see
// SelfRequests.h); AWhat gives the path it asked for.
template <typename TWhat> bool RefusedAsOwn(fuse_req_t ARequest, const TWhat &AWhat)
{
  const pid_t caller = fuse_req_ctx(ARequest)->pid;
  if (!TSelfRequests::IsOwnThread(caller))
    return false;
  Server(ARequest).Library.SelfRequests().Note(caller, AWhat());
  fuse_reply_err(ARequest, EDEADLK);
  return true;
}

std::string NodePath(TServer &AServer, fuse_ino_t ANode)
{
  if (ANode == FUSE_ROOT_ID)
    return AServer.MountPoint;
  const auto known = AServer.Library.Known(ANode);
  return AServer.MountPoint + "/" + (known ? known->Name : std::to_string(ANode));
}

struct stat RootStat(const TServer &AServer)
{
  struct stat info {};
  info.st_ino = FUSE_ROOT_ID;
  info.st_mode = S_IFDIR | 0555;
  info.st_nlink = 2;
  info.st_uid = AServer.Uid;
  info.st_gid = AServer.Gid;
  info.st_atime = info.st_mtime = info.st_ctime = AServer.MountTime;
  return info;
}

struct stat ImageStat(const TServer &AServer, const TListedImage &AImage)
{
  struct stat info {};
  info.st_ino = AImage.Node;
  info.st_mode = S_IFREG | 0444;
  info.st_nlink = 1;
  info.st_uid = AServer.Uid;
  info.st_gid = AServer.Gid;
  info.st_size = static_cast<off_t>(AImage.Size);
  info.st_blksize = 128 * 1024;
  info.st_blocks = static_cast<blkcnt_t>((AImage.Size + 511) / 512);
  info.st_atime = info.st_mtime = info.st_ctime = AImage.Time;
  return info;
}

fuse_entry_param Entry(const TServer &AServer, const TListedImage &AImage)
{
  fuse_entry_param entry{};
  entry.ino = AImage.Node;
  entry.attr = ImageStat(AServer, AImage);
  entry.attr_timeout = AttributeTimeout;
  entry.entry_timeout = EntryTimeout;
  return entry;
}

// The kernel reads a FUSE file ahead 128 KiB at a time, in requests of
// that size, each a trip to the daemon and back: a movie read in order
// then comes at a fraction of the speed of its files, whose disks read
// megabytes ahead. Only root may widen the window (in sysfs); measured with
// the page cache dropped, 4 MiB read a 1 GiB image in about a third of the
// time. The file system's device is looked up in the mount table, which
// asks nothing of the file system itself while it starts.
constexpr unsigned ReadaheadKiB = 4096;

void WidenReadahead(const std::string &AMountPoint)
{
  const auto device = MountedDevice(AMountPoint);
  if (!device)
    return;
  std::ofstream readahead("/sys/class/bdi/" + *device + "/read_ahead_kb");
  readahead << ReadaheadKiB << std::endl;
}

void Init(void *AServer, fuse_conn_info *AConnection)
{
  auto &server = *static_cast<TServer *>(AServer);
  // The kernel takes the smaller of the window in sysfs and the one this
  // start answers with.
  if (geteuid() == 0) {
    WidenReadahead(server.MountPoint);
    AConnection->max_readahead = ReadaheadKiB * 1024;
  }
}

void Lookup(fuse_req_t ARequest, fuse_ino_t AParent, const char *AName)
{
  TServer &server = Server(ARequest);
  if (RefusedAsOwn(ARequest, [&] { return NodePath(server, AParent) + "/" + AName; }))
    return;
  if (AParent != FUSE_ROOT_ID) {
    fuse_reply_err(ARequest, ENOTDIR);
    return;
  }
  auto image = server.Library.Lookup(AName);
  // A movie added since the latest listing is found by its name as a
  // listing would find it.
  if (!image && server.Library.RefreshIfOlder(ListingMaxAge))
    image = server.Library.Lookup(AName);
  if (!image) {
    fuse_reply_err(ARequest, ENOENT);
    return;
  }
  const auto current = server.Library.Attributes(image->Node);
  if (!current) {
    server.Library.Forget(image->Node, 1);
    fuse_reply_err(ARequest, ENOENT);
    return;
  }
  const fuse_entry_param entry = Entry(server, *current);
  if (fuse_reply_entry(ARequest, &entry) != 0)
    server.Library.Forget(image->Node, 1);
}

void Forget(fuse_req_t ARequest, fuse_ino_t ANode, uint64_t ACount)
{
  Server(ARequest).Library.Forget(ANode, ACount);
  fuse_reply_none(ARequest);
}

void ForgetMulti(fuse_req_t ARequest, size_t ACount, fuse_forget_data *AForgets)
{
  for (size_t i = 0; i < ACount; ++i)
    Server(ARequest).Library.Forget(AForgets[i].ino, AForgets[i].nlookup);
  fuse_reply_none(ARequest);
}

void GetAttr(fuse_req_t ARequest, fuse_ino_t ANode, fuse_file_info *AFile)
{
  TServer &server = Server(ARequest);
  if (RefusedAsOwn(ARequest, [&] { return NodePath(server, ANode); }))
    return;
  if (ANode == FUSE_ROOT_ID) {
    const struct stat info = RootStat(server);
    fuse_reply_attr(ARequest, &info, AttributeTimeout);
    return;
  }
  // An open image's size is its plan's, whatever the movie became since.
  if (AFile != nullptr && AFile->fh != 0) {
    const auto *open = reinterpret_cast<const TOpenImage *>(AFile->fh);
    const TListedImage image{open->Name, ANode, open->Plan->Size(), open->Time};
    const struct stat info = ImageStat(server, image);
    fuse_reply_attr(ARequest, &info, AttributeTimeout);
    return;
  }
  const auto image = server.Library.Attributes(ANode);
  if (!image) {
    fuse_reply_err(ARequest, ENOENT);
    return;
  }
  const struct stat info = ImageStat(server, *image);
  fuse_reply_attr(ARequest, &info, AttributeTimeout);
}

void OpenDir(fuse_req_t ARequest, fuse_ino_t ANode, fuse_file_info *AFile)
{
  if (RefusedAsOwn(ARequest, [&] { return NodePath(Server(ARequest), ANode); }))
    return;
  if (ANode != FUSE_ROOT_ID) {
    fuse_reply_err(ARequest, ENOTDIR);
    return;
  }
  TImageLibrary &library = Server(ARequest).Library;
  library.RefreshIfOlder(ListingMaxAge);
  auto listing = std::make_unique<TOpenListing>(TOpenListing{library.List()});
  AFile->fh = reinterpret_cast<std::uint64_t>(listing.get());
  if (fuse_reply_open(ARequest, AFile) == 0)
    listing.release();
}

// Offsets: 0 and 1 are "." and "..", 2 + i the listing's i-th image.
void ListFrom(fuse_req_t ARequest, size_t ASize, off_t AOffset, fuse_file_info *AFile, bool APlus)
{
  TServer &server = Server(ARequest);
  const auto &images = reinterpret_cast<const TOpenListing *>(AFile->fh)->Images;
  std::vector<char> buffer(ASize);
  std::size_t used = 0;
  const auto add = [&](const char *AName, const fuse_entry_param &AEntry, off_t ANext) {
    char *at = buffer.data() + used;
    const std::size_t room = ASize - used;
    const std::size_t needed = APlus ? fuse_add_direntry_plus(ARequest, nullptr, 0, AName, &AEntry, ANext)
                                     : fuse_add_direntry(ARequest, nullptr, 0, AName, &AEntry.attr, ANext);
    if (needed > room)
      return false;
    if (APlus)
      fuse_add_direntry_plus(ARequest, at, room, AName, &AEntry, ANext);
    else
      fuse_add_direntry(ARequest, at, room, AName, &AEntry.attr, ANext);
    used += needed;
    return true;
  };
  for (off_t offset = AOffset; offset < static_cast<off_t>(images.size()) + 2; ++offset) {
    if (offset < 2) {
      // The kernel counts no reference for these.
      fuse_entry_param entry{};
      entry.attr = RootStat(server);
      if (!add(offset == 0 ? "." : "..", entry, offset + 1))
        break;
      continue;
    }
    const TListedImage &image = images[static_cast<std::size_t>(offset - 2)];
    const fuse_entry_param entry = Entry(server, image);
    if (!APlus) {
      if (!add(image.Name.c_str(), entry, offset + 1))
        break;
      continue;
    }
    // Each image handed out with its attributes is a reference the kernel
    // gives back; one whose movie went meanwhile is left out.
    const std::size_t needed = fuse_add_direntry_plus(ARequest, nullptr, 0, image.Name.c_str(), &entry, offset + 1);
    if (needed > ASize - used)
      break;
    if (server.Library.Reference(image.Node))
      add(image.Name.c_str(), entry, offset + 1);
  }
  fuse_reply_buf(ARequest, buffer.data(), used);
}

void ReadDir(fuse_req_t ARequest, fuse_ino_t ANode, size_t ASize, off_t AOffset, fuse_file_info *AFile)
{
  if (RefusedAsOwn(ARequest, [&] { return NodePath(Server(ARequest), ANode); }))
    return;
  ListFrom(ARequest, ASize, AOffset, AFile, false);
}

void ReadDirPlus(fuse_req_t ARequest, fuse_ino_t ANode, size_t ASize, off_t AOffset, fuse_file_info *AFile)
{
  if (RefusedAsOwn(ARequest, [&] { return NodePath(Server(ARequest), ANode); }))
    return;
  ListFrom(ARequest, ASize, AOffset, AFile, true);
}

void ReleaseDir(fuse_req_t ARequest, fuse_ino_t, fuse_file_info *AFile)
{
  delete reinterpret_cast<TOpenListing *>(AFile->fh);
  fuse_reply_err(ARequest, 0);
}

void Open(fuse_req_t ARequest, fuse_ino_t ANode, fuse_file_info *AFile)
{
  if (RefusedAsOwn(ARequest, [&] { return NodePath(Server(ARequest), ANode); }))
    return;
  if ((AFile->flags & O_ACCMODE) != O_RDONLY || (AFile->flags & O_TRUNC) != 0) {
    fuse_reply_err(ARequest, EROFS);
    return;
  }
  TImageLibrary &library = Server(ARequest).Library;
  const auto known = library.Known(ANode);
  const std::string name = known ? known->Name : std::to_string(ANode);
  try {
    auto open = std::make_unique<TOpenImage>(TOpenImage{name, known ? known->Time : 0, library.Open(ANode)});
    AFile->fh = reinterpret_cast<std::uint64_t>(open.get());
    // The pages the kernel holds may be of an earlier plan.
    AFile->keep_cache = 0;
    if (fuse_reply_open(ARequest, AFile) == 0)
      open.release();
  } catch (const ENoSuchImage &) {
    fuse_reply_err(ARequest, ENOENT);
  } catch (const std::exception &AError) {
    MountLog(name + " cannot be opened: " + AError.what());
    fuse_reply_err(ARequest, EIO);
  }
}

void Read(fuse_req_t ARequest, fuse_ino_t, size_t ACount, off_t AOffset, fuse_file_info *AFile)
{
  TServer &server = Server(ARequest);
  auto *open = reinterpret_cast<TOpenImage *>(AFile->fh);
  // No own request is looked for here, on the busiest path: Open refuses
  // every thread of this process, so none holds an image to read.
  if (AOffset < 0) {
    fuse_reply_err(ARequest, EINVAL);
    return;
  }
  TSelfRequests &self = server.Library.SelfRequests();
  self.ForgetForThisThread();
  try {
    // Each worker keeps its buffer: a read asks for up to a megabyte.
    thread_local std::vector<char> buffer;
    if (buffer.size() < ACount)
      buffer.resize(ACount);
    const std::size_t got = open->Plan->ReadAt(static_cast<std::uint64_t>(AOffset), buffer.data(), ACount);
    fuse_reply_buf(ARequest, buffer.data(), got);
  } catch (const std::exception &AError) {
    MountLog(open->Name + ": read failed: " + ExplainedFailure(self, AError.what()));
    fuse_reply_err(ARequest, EIO);
  }
}

void Release(fuse_req_t ARequest, fuse_ino_t, fuse_file_info *AFile)
{
  delete reinterpret_cast<TOpenImage *>(AFile->fh);
  fuse_reply_err(ARequest, 0);
}

void StatFs(fuse_req_t ARequest, fuse_ino_t ANode)
{
  if (RefusedAsOwn(ARequest, [&] { return NodePath(Server(ARequest), ANode); }))
    return;
  struct statvfs info {};
  info.f_bsize = 2048;
  info.f_frsize = 2048;
  const std::vector<TListedImage> images = Server(ARequest).Library.List();
  std::uint64_t blocks = 0;
  for (const TListedImage &image : images)
    blocks += (image.Size + 2047) / 2048;
  info.f_blocks = blocks;
  info.f_files = images.size() + 1;
  info.f_namemax = 255;
  info.f_flag = ST_RDONLY | ST_NOSUID | ST_NODEV;
  fuse_reply_statfs(ARequest, &info);
}

fuse_lowlevel_ops Operations()
{
  fuse_lowlevel_ops operations{};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.forget = Forget;
  operations.forget_multi = ForgetMulti;
  operations.getattr = GetAttr;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.readdirplus = ReadDirPlus;
  operations.releasedir = ReleaseDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.statfs = StatFs;
  return operations;
}

// The session, its signal handlers and its mount, undone in reverse.
class TSession {
public:
  TSession(const std::vector<std::string> &AArguments, const fuse_lowlevel_ops &AOperations, TServer &AServer)
  {
    std::vector<std::string> arguments = AArguments;
    std::vector<char *> argv;
    for (std::string &argument : arguments)
      argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    FSession = fuse_session_new(&args, &AOperations, sizeof AOperations, &AServer);
    fuse_opt_free_args(&args);
  }
  ~TSession()
  {
    if (FMounted)
      fuse_session_unmount(FSession);
    if (FSession != nullptr)
      fuse_session_destroy(FSession);
  }
  fuse_session *Get() const { return FSession; }
  bool Mount(const std::string &APoint) { return FMounted = fuse_session_mount(FSession, APoint.c_str()) == 0; }
  void Unmount()
  {
    if (FMounted)
      fuse_session_unmount(FSession);
    FMounted = false;
  }

private:
  fuse_session *FSession = nullptr;
  bool FMounted = false;
};

// SIGINT, SIGTERM and SIGHUP take the mount down at once: the file system
// is detached from its mount point (lazily, as `fusermount3 -u -z` does),
// which ends every request the kernel waits for, and the loop ends once
// the requests under way are answered. libfuse's own handlers would only
// end the loop, and the mount stood until the slowest request was done.
class TSignalWatch {
public:
  TSignalWatch(fuse_session *ASession, std::string AMountPoint)
  {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&ending, number);
    // Blocked in every thread made from now on, taken by this one alone.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    FSignals = signalfd(-1, &ending, SFD_CLOEXEC);
    FStop = eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this, ASession, point = std::move(AMountPoint)] { Watch(ASession, point); });
  }
  ~TSignalWatch()
  {
    const std::uint64_t one = 1;
    if (write(FStop, &one, sizeof one) < 0) {
      // The thread then ends with the process.
    }
    if (FThread.joinable())
      FThread.join();
    close(FSignals);
    close(FStop);
  }

private:
  void Watch(fuse_session *ASession, const std::string &APoint)
  {
    pollfd watched[2] = {{FSignals, POLLIN, 0}, {FStop, POLLIN, 0}};
    while (poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    if ((watched[1].revents & POLLIN) != 0 || (watched[0].revents & POLLIN) == 0)
      return;
    fuse_session_exit(ASession);
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execlp("fusermount3", "fusermount3", "-u", "-z", "-q", APoint.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    if (child > 0)
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
  }

  int FSignals = -1;
  int FStop = -1;
  std::thread FThread;
};

// Requests for one movie wait while its plan is made (a scan of its
// folder, with a look at its .ssif files); enough threads that the other
// movies are answered meanwhile. No request waits for a proof. Threads
// once made stay: a reader going through an image keeps several requests
// under way, and with fewer idle threads kept libfuse ended and made
// threads all the time (a cold `cat` of an image took half again as long).
constexpr unsigned MaxThreads = 32;
constexpr unsigned IdleThreads = MaxThreads;

int RunLoop(fuse_session *ASession)
{
  fuse_loop_config *config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, MaxThreads);
  fuse_loop_cfg_set_idle_threads(config, IdleThreads);
  fuse_loop_cfg_set_clone_fd(config, 0);
  const int result = fuse_session_loop_mt(ASession, config);
  fuse_loop_cfg_destroy(config);
  return result;
}

} // namespace

int ServeLibrary(TImageLibrary &ALibrary, const TMountOptions &AOptions)
{
  // As the mount table will spell it; resolved before anything is mounted there.
  std::string resolved = AOptions.MountPoint;
  if (char *real = realpath(AOptions.MountPoint.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  TServer server{ALibrary, resolved, getuid(), getgid(), std::time(nullptr), nullptr, nullptr};
  std::string options = "ro,default_permissions,fsname=ostrail,subtype=ostrail";
  if (AOptions.AllowOther)
    options += ",allow_other";
  const fuse_lowlevel_ops operations = Operations();
  TSession session({"ostrail-cli mount", "-o", options}, operations, server);
  if (session.Get() == nullptr)
    return 1;
  server.Session = session.Get();
  if (!session.Mount(AOptions.MountPoint))
    return 1;
  if (const auto device = MountedDevice(resolved)) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(device->c_str(), "%u:%u", &major, &minor) == 2)
      ALibrary.SetOwnDevice(makedev(major, minor));
  }
  if (fuse_daemonize(AOptions.Foreground ? 1 : 0) != 0)
    return 1;
  // Threads are made only now: those of a process that went to the
  // background stayed behind with its parent.
  auto serving = std::make_shared<std::atomic<bool>>(true);
  server.Names = std::make_unique<TNameNotifier>([serving, session = server.Session](const std::string &AName) {
    if (*serving)
      fuse_lowlevel_notify_inval_entry(session, FUSE_ROOT_ID, AName.c_str(), AName.size());
  });
  ALibrary.SetNotices({[serving, session = server.Session](std::uint64_t ANode) {
                         if (*serving)
                           fuse_lowlevel_notify_inval_inode(session, ANode, 0, 0);
                       },
                       [names = server.Names.get()](const std::string &AName) { names->Add(AName); }});
  const TSignalWatch ending(session.Get(), resolved);
  server.Names->Start();
  ALibrary.StartBackgroundWork();
  const int result = RunLoop(session.Get());
  // Unmounted first: a notice the kernel holds up for a request nobody
  // answers any more then ends, and the thread that sent it can stop.
  *serving = false;
  session.Unmount();
  ALibrary.StopBackgroundWork();
  server.Names->Stop();
  // A signal ends the loop with its number; an unmount ends it with 0.
  return result < 0 ? 1 : 0;
}
