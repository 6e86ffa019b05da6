// SPDX-License-Identifier: GPL-3.0-or-later
#define FUSE_USE_VERSION 31
#include "mount/FuseMount.h"
#include "mount/MountLog.h"
#include "mount/MountTable.h"

#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// A listing asked for shows movies added or removed since the latest
// search, searching again at most this often.
constexpr std::chrono::milliseconds ListingMaxAge{2000};

struct TMountContext {
  TImageLibrary *Library = nullptr;
  std::string MountPoint;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::time_t MountTime = 0;
  // Set once the file system served, and once it was taken down again:
  // the loop ends the same way for an unmount and for a signal.
  bool Served = false;
  bool TakenDown = false;
};

// An open image: the plan its reads come from, whatever happens to the movie.
struct TOpenImage {
  std::string Name;
  std::shared_ptr<TPlannedImage> Plan;
};

TMountContext &Context()
{
  return *static_cast<TMountContext *>(fuse_get_context()->private_data);
}

// "/NAME.iso" -> "NAME.iso"; empty for the root and for deeper paths.
std::string ImageName(const char *APath)
{
  if (APath == nullptr || APath[0] != '/' || APath[1] == '\0' || std::strchr(APath + 1, '/') != nullptr)
    return {};
  return APath + 1;
}

bool IsRoot(const char *APath)
{
  return APath != nullptr && std::strcmp(APath, "/") == 0;
}

void FillImageStat(struct stat *AStat, std::uint64_t ASize, std::time_t ATime)
{
  const TMountContext &context = Context();
  AStat->st_mode = S_IFREG | 0444;
  AStat->st_nlink = 1;
  AStat->st_uid = context.Uid;
  AStat->st_gid = context.Gid;
  AStat->st_size = static_cast<off_t>(ASize);
  AStat->st_blksize = 128 * 1024;
  AStat->st_blocks = static_cast<blkcnt_t>((ASize + 511) / 512);
  AStat->st_atime = AStat->st_mtime = AStat->st_ctime = ATime;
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

void *Init(struct fuse_conn_info *AConnection, struct fuse_config *AConfig)
{
  // Every open reads the pages again: a movie planned anew must not show
  // the bytes of its earlier plan from the page cache.
  AConfig->kernel_cache = 0;
  AConfig->auto_cache = 0;
  AConfig->attr_timeout = 1.0;
  AConfig->entry_timeout = 1.0;
  AConfig->negative_timeout = 1.0;
  AConfig->nullpath_ok = 1;
  auto *context = static_cast<TMountContext *>(fuse_get_context()->private_data);
  context->Served = true;
  // The kernel takes the smaller of the window in sysfs and the one this
  // start answers with.
  if (geteuid() == 0) {
    WidenReadahead(context->MountPoint);
    AConnection->max_readahead = ReadaheadKiB * 1024;
  }
  return context;
}

void Destroy(void *AContext)
{
  static_cast<TMountContext *>(AContext)->TakenDown = true;
}

int GetAttr(const char *APath, struct stat *AStat, struct fuse_file_info *AFile)
{
  std::memset(AStat, 0, sizeof *AStat);
  const TMountContext &context = Context();
  if (AFile != nullptr && AFile->fh != 0) {
    const auto *open = reinterpret_cast<const TOpenImage *>(AFile->fh);
    const auto listed = context.Library->Find(open->Name);
    FillImageStat(AStat, open->Plan->Size(), listed ? listed->Time : context.MountTime);
    return 0;
  }
  if (IsRoot(APath)) {
    AStat->st_mode = S_IFDIR | 0555;
    AStat->st_nlink = 2;
    AStat->st_uid = context.Uid;
    AStat->st_gid = context.Gid;
    AStat->st_atime = AStat->st_mtime = AStat->st_ctime = context.MountTime;
    return 0;
  }
  const auto listed = context.Library->Find(ImageName(APath));
  if (!listed)
    return -ENOENT;
  FillImageStat(AStat, listed->Size, listed->Time);
  return 0;
}

int ReadDir(const char *APath, void *ABuffer, fuse_fill_dir_t AFill, off_t, struct fuse_file_info *,
            enum fuse_readdir_flags)
{
  // The root is the only folder; without a path (nullpath_ok) it is the one meant.
  if (APath != nullptr && !IsRoot(APath))
    return -ENOTDIR;
  TImageLibrary &library = *Context().Library;
  library.RefreshIfOlder(ListingMaxAge);
  AFill(ABuffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  AFill(ABuffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const TListedImage &image : library.List()) {
    struct stat info {};
    FillImageStat(&info, image.Size, image.Time);
    if (AFill(ABuffer, image.Name.c_str(), &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
      break;
  }
  return 0;
}

int Open(const char *APath, struct fuse_file_info *AFile)
{
  if ((AFile->flags & O_ACCMODE) != O_RDONLY || (AFile->flags & O_TRUNC) != 0)
    return -EROFS;
  const std::string name = ImageName(APath);
  try {
    auto open = std::make_unique<TOpenImage>(TOpenImage{name, Context().Library->Open(name)});
    AFile->fh = reinterpret_cast<std::uint64_t>(open.release());
    AFile->keep_cache = 0;
    return 0;
  } catch (const ENoSuchImage &) {
    return -ENOENT;
  } catch (const std::exception &AError) {
    MountLog(name + " cannot be opened: " + AError.what());
    return -EIO;
  }
}

int Read(const char *, char *ABuffer, size_t ACount, off_t AOffset, struct fuse_file_info *AFile)
{
  auto *open = reinterpret_cast<TOpenImage *>(AFile->fh);
  if (AOffset < 0)
    return -EINVAL;
  try {
    return static_cast<int>(open->Plan->ReadAt(static_cast<std::uint64_t>(AOffset), ABuffer, ACount));
  } catch (const std::exception &AError) {
    MountLog(open->Name + ": read failed: " + AError.what());
    return -EIO;
  }
}

int Release(const char *, struct fuse_file_info *AFile)
{
  delete reinterpret_cast<TOpenImage *>(AFile->fh);
  AFile->fh = 0;
  return 0;
}

int StatFs(const char *, struct statvfs *AStat)
{
  std::memset(AStat, 0, sizeof *AStat);
  AStat->f_bsize = 2048;
  AStat->f_frsize = 2048;
  std::uint64_t blocks = 0;
  for (const TListedImage &image : Context().Library->List())
    blocks += (image.Size + 2047) / 2048;
  AStat->f_blocks = blocks;
  AStat->f_files = Context().Library->List().size() + 1;
  AStat->f_namemax = 255;
  AStat->f_flag = ST_RDONLY | ST_NOSUID | ST_NODEV;
  return 0;
}

fuse_operations Operations()
{
  fuse_operations operations{};
  operations.init = Init;
  operations.destroy = Destroy;
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.statfs = StatFs;
  return operations;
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
  TMountContext context{&ALibrary, resolved, getuid(), getgid(), std::time(nullptr)};
  // A few threads: reads of one image wait for each other anyway.
  std::string options = "ro,default_permissions,fsname=ostrail,subtype=ostrail,max_threads=8";
  if (AOptions.AllowOther)
    options += ",allow_other";
  std::vector<std::string> arguments{"ostrail-cli mount", AOptions.MountPoint, "-o", options};
  if (AOptions.Foreground)
    arguments.push_back("-f");
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const fuse_operations operations = Operations();
  const int result = fuse_main(static_cast<int>(argv.size() - 1), argv.data(), &operations, &context);
  // A signal ends the loop with its number as the loop's error; an
  // unmount that took the file system down cleanly is success all the same.
  return context.Served && context.TakenDown ? 0 : result;
}
