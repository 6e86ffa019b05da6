// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/SourceTree.h"

#include "udf/OstaString.h"
#include "udf/UdfError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace udf {

namespace {

// A path in a message keeps its bytes, UTF-8 or not: the front-ends show
// them as they show every path (a JSON reader gets each back as \udcNN).
[[noreturn]] void Fail(const std::string &AWhat, const std::string &APath, int AErrno = 0)
{
  if (AErrno != 0)
    throw EUdfError(SystemErrorText(AWhat, APath, AErrno), AErrno);
  throw EUdfError(AWhat + " '" + APath + "'");
}

std::string EncodeName(const std::string &AName, const std::string &APath)
{
  const auto decoded = DecodeUtf8(AName);
  if (!decoded)
    Fail("Name is not valid UTF-8 and cannot be stored in UDF:", APath);
  std::string identifier;
  try {
    identifier = EncodeCs0(*decoded);
  } catch (const std::invalid_argument &e) {
    Fail(std::string("Name ") + e.what() + ":", APath);
  }
  if (identifier.size() > MaxFileIdentifierLength)
    Fail("Name is too long for UDF (" + std::to_string(identifier.size()) + " bytes encoded, at most " +
             std::to_string(MaxFileIdentifierLength) + "):",
         APath);
  return identifier;
}

std::string BaseName(const std::string &APath)
{
  std::string path = APath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

class TSourceTree::TScanner {
public:
  TScanner(TSourceTree &ATree, const std::set<TFileIdentity> &AExcluded) : FTree(ATree), FExcluded(AExcluded) {}

  // Where the paths the left-out patterns see begin.
  void SetBase(const std::string &ABase) { FBaseLength = ABase.back() == '/' ? ABase.size() : ABase.size() + 1; }

  // AInfo: the directory itself, already stat'ed (links followed). True when
  // the directory holds nothing but excluded entries (and had some).
  bool ScanDirectory(const std::string &APath, const struct stat &AInfo, std::uint32_t ANode)
  {
    FAncestors.emplace_back(AInfo.st_dev, AInfo.st_ino);
    std::vector<std::uint32_t> subdirectories;
    std::vector<struct stat> subdirectoryInfo;
    bool excluded = ReadEntries(APath, ANode, subdirectories, subdirectoryInfo);
    SortAndCheck(ANode);
    for (std::size_t i = 0; i < subdirectories.size(); ++i) {
      const std::uint32_t child = subdirectories[i];
      const std::string path = FTree.FNodes[child].SourcePath;
      if (ScanDirectory(path, subdirectoryInfo[i], child)) {
        Detach(ANode, child);
        excluded = true;
      }
    }
    FAncestors.pop_back();
    return excluded && FTree.FNodes[ANode].Children.empty();
  }

  // Nodes taken out of the tree after they were added; still in the node list.
  const std::vector<std::uint32_t> &Detached() const { return FDetached; }

  void SortAndCheck(std::uint32_t ANode)
  {
    auto &nodes = FTree.FNodes;
    auto &children = nodes[ANode].Children;
    std::sort(children.begin(), children.end(),
              [&nodes](std::uint32_t a, std::uint32_t b) { return nodes[a].Identifier < nodes[b].Identifier; });
    for (std::size_t i = 1; i < children.size(); ++i)
      if (nodes[children[i - 1]].Identifier == nodes[children[i]].Identifier)
        Fail("Two entries would get the same UDF name:", nodes[children[i]].SourcePath);
  }

  bool IsAncestor(const struct stat &AInfo) const
  {
    return std::find(FAncestors.begin(), FAncestors.end(), TFileIdentity(AInfo.st_dev, AInfo.st_ino)) !=
           FAncestors.end();
  }

  std::uint32_t AddNode(std::uint32_t AParent, const std::string &APath, const std::string &AIdentifier,
                        const struct stat &AInfo)
  {
    TSourceNode node;
    node.SourcePath = APath;
    node.Identifier = AIdentifier;
    node.IsDirectory = S_ISDIR(AInfo.st_mode);
    node.Executable = (AInfo.st_mode & 0111) != 0;
    node.Size = node.IsDirectory ? 0 : static_cast<std::uint64_t>(AInfo.st_size);
    node.AccessTime = AInfo.st_atim.tv_sec;
    node.ModificationTime = AInfo.st_mtim.tv_sec;
    node.AttributeTime = AInfo.st_ctim.tv_sec;
    node.Device = AInfo.st_dev;
    node.Inode = AInfo.st_ino;
    node.ModificationNanoseconds = static_cast<std::uint32_t>(AInfo.st_mtim.tv_nsec);
    node.AttributeNanoseconds = static_cast<std::uint32_t>(AInfo.st_ctim.tv_nsec);
    node.Parent = AParent;
    const auto index = static_cast<std::uint32_t>(FTree.FNodes.size());
    FTree.FNodes.push_back(std::move(node));
    FTree.FNodes[AParent].Children.push_back(index);
    return index;
  }

private:
  void Detach(std::uint32_t AParent, std::uint32_t AChild)
  {
    std::erase(FTree.FNodes[AParent].Children, AChild);
    FDetached.push_back(AChild);
  }

  // True when an entry was left out because it is excluded.
  bool ReadEntries(const std::string &APath, std::uint32_t ANode, std::vector<std::uint32_t> &ASubdirectories,
                   std::vector<struct stat> &ASubdirectoryInfo)
  {
    const int fd = open(APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      Fail("Cannot read folder", APath, errno);
    DIR *dir = fdopendir(fd);
    if (!dir) {
      const int error = errno;
      close(fd);
      Fail("Cannot read folder", APath, error);
    }
    // The listing is closed before descending, so deep trees do not pile up
    // open descriptors.
    struct TCloser {
      DIR *D;
      ~TCloser() { closedir(D); }
    } closer{dir};
    const std::string prefix = APath.back() == '/' ? APath : APath + "/";
    bool excluded = false;
    for (;;) {
      errno = 0;
      const dirent *entry = readdir(dir);
      if (!entry) {
        if (errno != 0)
          Fail("Cannot read folder", APath, errno);
        break;
      }
      const char *name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        continue;
      const std::string path = prefix + name;
      if (IsLeftOut(path))
        continue;
      struct stat info;
      StatFollowingLinks(dirfd(dir), name, path, info);
      if (FExcluded.contains({info.st_dev, info.st_ino}) || IsLeftOutFile(name, info)) {
        excluded = true;
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        if (IsAncestor(info))
          Fail("Link cycle: folder leads back to one of its own parents:", path);
        ASubdirectories.push_back(AddNode(ANode, path, EncodeName(name, path), info));
        ASubdirectoryInfo.push_back(info);
      } else if (S_ISREG(info.st_mode)) {
        if (faccessat(dirfd(dir), name, R_OK, AT_EACCESS) != 0)
          Fail("Cannot read file", path, errno);
        AddNode(ANode, path, EncodeName(name, path), info);
      } else {
        // FIFOs, sockets and devices have no bytes to put in an image, and
        // opening a FIFO would block; they are left out.
        FTree.FSkipped.push_back(path);
      }
    }
    return excluded;
  }

  bool IsLeftOutFile(const char *AName, const struct stat &AInfo) const
  {
    return S_ISREG(AInfo.st_mode) && FTree.FLeftOutFileNames && FTree.FLeftOutFileNames(AName);
  }

  // Checked before the entry is examined: what the user leaves out may be
  // a dangling link or unreadable without failing the scan.
  bool IsLeftOut(const std::string &APath)
  {
    if (FTree.FLeftOutPatterns.Empty() || !FTree.FLeftOutPatterns.Matches(APath.substr(FBaseLength)))
      return false;
    FTree.FLeftOut.push_back(APath);
    return true;
  }

  static void StatFollowingLinks(int ADirectory, const char *AName, const std::string &APath, struct stat &AInfo)
  {
    if (fstatat(ADirectory, AName, &AInfo, 0) == 0)
      return;
    const int error = errno;
    struct stat link;
    if (fstatat(ADirectory, AName, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      if (error == ENOENT)
        Fail("Dangling link (its target does not exist):", APath);
      if (error == ELOOP)
        Fail("Link cycle: the link never reaches a file or folder:", APath);
    }
    Fail("Cannot examine", APath, error);
  }

  TSourceTree &FTree;
  const std::set<TFileIdentity> &FExcluded;
  std::vector<TFileIdentity> FAncestors;
  std::vector<std::uint32_t> FDetached;
  std::size_t FBaseLength = 0;
};

TSourceTree::TSourceTree()
{
  TSourceNode root;
  root.IsDirectory = true;
  FNodes.push_back(std::move(root));
}

void TSourceTree::AddTree(const std::string &ADirectory, bool AIncludeBase, std::uint32_t ATarget,
                          const std::set<TFileIdentity> &AExcluded)
{
  if (ADirectory.empty())
    throw EUdfError("No folder given to add to the image");
  struct stat info;
  if (stat(ADirectory.c_str(), &info) != 0)
    Fail("Cannot add folder", ADirectory, errno);
  if (!S_ISDIR(info.st_mode))
    Fail("Not a folder:", ADirectory);

  // A failed scan leaves the tree as it was before this call.
  const std::size_t before = FNodes.size();
  TScanner scanner(*this, AExcluded);
  scanner.SetBase(ADirectory);
  std::uint32_t target = ATarget;
  if (AIncludeBase) {
    const std::string name = BaseName(ADirectory);
    if (name.empty() || name == "/")
      Fail("The folder has no name to give it in the image:", ADirectory);
    const std::string identifier = EncodeName(name, ADirectory);
    target = scanner.AddNode(ATarget, ADirectory, identifier, info);
  } else if (FNodes[ATarget].SourcePath.empty()) {
    // The image directory takes the times of the folder whose contents it gets.
    FNodes[ATarget].SourcePath = ADirectory;
    FNodes[ATarget].AccessTime = info.st_atim.tv_sec;
    FNodes[ATarget].ModificationTime = info.st_mtim.tv_sec;
    FNodes[ATarget].AttributeTime = info.st_ctim.tv_sec;
  }
  try {
    // The folder given is added even when everything in it is excluded.
    scanner.ScanDirectory(ADirectory, info, target);
    scanner.SortAndCheck(ATarget);
  } catch (...) {
    Forget(before);
    throw;
  }
  RemoveDetached(scanner.Detached());
  std::string base = ADirectory;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  FBases.push_back(base);
}

std::optional<std::uint32_t> TSourceTree::FindFile(const std::string &ARelative) const
{
  if (ARelative.empty())
    return std::nullopt;
  for (const std::string &base : FBases) {
    const std::string path = base == "/" ? base + ARelative : base + "/" + ARelative;
    for (std::uint32_t i = 0; i < FNodes.size(); ++i)
      if (!FNodes[i].IsDirectory && FNodes[i].SourcePath == path)
        return i;
  }
  return std::nullopt;
}

namespace {

bool SameNameIgnoringAsciiCase(const std::string &ACs0, const std::string &AOther)
{
  if (ACs0.size() != AOther.size() || ACs0.empty() || ACs0[0] != 8 || AOther[0] != 8)
    return ACs0 == AOther;
  for (std::size_t i = 1; i < ACs0.size(); ++i) {
    char a = ACs0[i], b = AOther[i];
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z')
      b = static_cast<char>(b - 'a' + 'A');
    if (a != b)
      return false;
  }
  return true;
}

} // namespace

void TSourceTree::AddMissingFolders(const std::vector<std::string> &ARelativePaths, std::uint32_t ATarget)
{
  TScanner scanner(*this, {});
  for (const std::string &relative : ARelativePaths) {
    std::uint32_t folder = ATarget;
    std::size_t start = 0;
    while (start < relative.size()) {
      std::size_t end = relative.find('/', start);
      if (end == std::string::npos)
        end = relative.size();
      const std::string step = relative.substr(start, end - start);
      start = end + 1;
      if (step.empty())
        continue;
      const std::string identifier = EncodeName(step, relative);
      const auto &children = FNodes[folder].Children;
      const auto found = std::find_if(children.begin(), children.end(), [&](std::uint32_t AChild) {
        return FNodes[AChild].IsDirectory && SameNameIgnoringAsciiCase(FNodes[AChild].Identifier, identifier);
      });
      if (found != children.end()) {
        folder = *found;
        continue;
      }
      // A file of exactly this name keeps its place; nothing goes below it.
      if (std::any_of(children.begin(), children.end(),
                      [&](std::uint32_t AChild) { return FNodes[AChild].Identifier == identifier; }))
        break;
      TSourceNode node;
      node.Identifier = identifier;
      node.IsDirectory = true;
      node.AccessTime = FNodes[ATarget].AccessTime;
      node.ModificationTime = FNodes[ATarget].ModificationTime;
      node.AttributeTime = FNodes[ATarget].AttributeTime;
      node.Parent = folder;
      const auto index = static_cast<std::uint32_t>(FNodes.size());
      FNodes.push_back(std::move(node));
      FNodes[folder].Children.push_back(index);
      scanner.SortAndCheck(folder);
      folder = index;
    }
  }
}

// Drops nodes that no parent lists any more (folders emptied by exclusions,
// which have no children of their own) and renumbers the rest.
void TSourceTree::RemoveDetached(const std::vector<std::uint32_t> &ADetached)
{
  if (ADetached.empty())
    return;
  std::vector<bool> gone(FNodes.size(), false);
  for (std::uint32_t node : ADetached)
    gone[node] = true;
  std::vector<std::uint32_t> newIndex(FNodes.size(), 0);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < FNodes.size(); ++i)
    if (!gone[i])
      newIndex[i] = next++;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < FNodes.size(); ++i) {
    if (gone[i])
      continue;
    TSourceNode &node = FNodes[i];
    node.Parent = newIndex[node.Parent];
    for (std::uint32_t &child : node.Children)
      child = newIndex[child];
    if (kept != i)
      FNodes[kept] = std::move(node);
    ++kept;
  }
  FNodes.resize(kept);
}

void TSourceTree::Forget(std::size_t AFirstNew)
{
  FNodes.resize(AFirstNew);
  for (auto &node : FNodes)
    std::erase_if(node.Children, [AFirstNew](std::uint32_t AChild) { return AChild >= AFirstNew; });
}

} // namespace udf
