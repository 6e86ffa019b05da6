// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/SourceTree.h"

#include "udf/OstaString.h"
#include "udf/UdfError.h"

#include <algorithm>
#include <limits>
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

// The last name of APath, trailing '/' aside.
std::string_view BaseName(std::string_view APath)
{
  while (APath.size() > 1 && APath.back() == '/')
    APath.remove_suffix(1);
  const auto slash = APath.rfind('/');
  return slash == std::string_view::npos ? APath : APath.substr(slash + 1);
}

// How the scan joins a folder's path and a name in it.
void AppendStep(std::string &APath, std::string_view AName)
{
  if (APath.empty() || APath.back() != '/')
    APath.push_back('/');
  APath.append(AName);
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
    std::vector<TSubdirectory> subdirectories;
    bool excluded = ReadEntries(APath, ANode, subdirectories);
    SortAndCheck(ANode);
    for (const TSubdirectory &subdirectory : subdirectories) {
      if (ScanDirectory(subdirectory.Path, subdirectory.Info, subdirectory.Node)) {
        Detach(ANode, subdirectory.Node);
        excluded = true;
      }
    }
    FAncestors.pop_back();
    return excluded && FTree.Children(ANode).empty();
  }

  // Nodes taken out of the tree after they were added; still in the node list.
  const std::vector<std::uint32_t> &Detached() const { return FDetached; }

  void SortAndCheck(std::uint32_t ANode)
  {
    std::vector<std::uint32_t> &children = FTree.MutableChildren(ANode);
    // In the order of their identifiers, told by their names rather than
    // by identifiers made for the purpose.
    std::vector<std::pair<std::string_view, std::uint32_t>> named;
    named.reserve(children.size());
    for (std::uint32_t child : children)
      named.emplace_back(FTree.Name(child), child);
    const auto before = [](const auto &a, const auto &b) { return CompareAsCs0(a.first, b.first) < 0; };
    std::stable_sort(named.begin(), named.end(), before);
    for (std::size_t i = 1; i < named.size(); ++i)
      if (named[i - 1].first == named[i].first)
        Fail("Two entries would get the same UDF name:", FTree.SourcePath(named[i].second));
    for (std::size_t i = 0; i < named.size(); ++i)
      children[i] = named[i].second;
    children.shrink_to_fit();
  }

  bool IsAncestor(const struct stat &AInfo) const
  {
    return std::find(FAncestors.begin(), FAncestors.end(), TFileIdentity(AInfo.st_dev, AInfo.st_ino)) !=
           FAncestors.end();
  }

  // AName: the entry's name, or with APathInName its whole source path.
  std::uint32_t AddNode(std::uint32_t AParent, std::string_view AName, bool APathInName, const struct stat &AInfo)
  {
    TRecord node;
    node.Name = FTree.AppendName(AName);
    node.Flags =
        static_cast<std::uint8_t>((S_ISDIR(AInfo.st_mode) ? DirectoryFlag : 0) | (APathInName ? PathInNameFlag : 0));
    node.Size = S_ISDIR(AInfo.st_mode) ? 0 : static_cast<std::uint64_t>(AInfo.st_size);
    node.ModificationTime = AInfo.st_mtim.tv_sec;
    node.AttributeTime = AInfo.st_ctim.tv_sec;
    node.Device = FTree.DeviceIndex(AInfo.st_dev);
    node.Inode = AInfo.st_ino;
    node.ModificationNanoseconds = static_cast<std::uint32_t>(AInfo.st_mtim.tv_nsec);
    node.AttributeNanoseconds = static_cast<std::uint32_t>(AInfo.st_ctim.tv_nsec);
    node.Parent = AParent;
    const auto index = static_cast<std::uint32_t>(FTree.FNodes.size());
    FTree.FNodes.push_back(node);
    FTree.MutableChildren(AParent).push_back(index);
    return index;
  }

private:
  struct TSubdirectory {
    std::uint32_t Node;
    std::string Path;
    struct stat Info;
  };

  void Detach(std::uint32_t AParent, std::uint32_t AChild)
  {
    std::erase(FTree.MutableChildren(AParent), AChild);
    FDetached.push_back(AChild);
  }

  // True when an entry was left out because it is excluded.
  bool ReadEntries(const std::string &APath, std::uint32_t ANode, std::vector<TSubdirectory> &ASubdirectories)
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
    // Entries keep just their names where the folder's own source path
    // leads to them; else (contents given to a folder of the image that
    // came from elsewhere) their whole paths.
    const bool pathInName = FTree.SourcePath(ANode) != APath;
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
        EncodeName(name, path);
        const std::uint32_t node = AddNode(ANode, pathInName ? std::string_view(path) : name, pathInName, info);
        ASubdirectories.push_back({node, path, info});
      } else if (S_ISREG(info.st_mode)) {
        if (faccessat(dirfd(dir), name, R_OK, AT_EACCESS) != 0)
          Fail("Cannot read file", path, errno);
        EncodeName(name, path);
        AddNode(ANode, pathInName ? std::string_view(path) : name, pathInName, info);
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
  TRecord root;
  root.Flags = DirectoryFlag | NoSourceFlag;
  root.Name = AppendName({});
  FNodes.push_back(root);
}

TSourceNode TSourceTree::Node(std::uint32_t AIndex) const
{
  const TRecord &record = FNodes[AIndex];
  TSourceNode node;
  node.IsDirectory = (record.Flags & DirectoryFlag) != 0;
  node.Size = record.Size;
  node.ModificationTime = record.ModificationTime;
  node.AttributeTime = record.AttributeTime;
  node.Device = FDevices.empty() ? 0 : FDevices[record.Device];
  node.Inode = record.Inode;
  node.ModificationNanoseconds = record.ModificationNanoseconds;
  node.AttributeNanoseconds = record.AttributeNanoseconds;
  node.Parent = record.Parent;
  node.Children = Children(AIndex);
  return node;
}

std::span<const std::uint32_t> TSourceTree::Children(std::uint32_t AIndex) const
{
  const std::uint32_t list = FNodes[AIndex].ChildList;
  if (list == NoChildren)
    return {};
  return FChildLists[list];
}

std::vector<std::uint32_t> &TSourceTree::MutableChildren(std::uint32_t AIndex)
{
  TRecord &record = FNodes[AIndex];
  if (record.ChildList == NoChildren) {
    record.ChildList = static_cast<std::uint32_t>(FChildLists.size());
    FChildLists.emplace_back();
  }
  return FChildLists[record.ChildList];
}

std::string_view TSourceTree::Name(std::uint32_t AIndex) const
{
  const std::string_view name(FNames.data() + FNodes[AIndex].Name);
  if ((FNodes[AIndex].Flags & PathInNameFlag) != 0)
    return BaseName(name);
  return name;
}

std::string TSourceTree::Identifier(std::uint32_t AIndex) const
{
  // The scan accepted only names that encode.
  std::string identifier;
  EncodeCs0FromUtf8(Name(AIndex), identifier);
  return identifier;
}

std::size_t TSourceTree::IdentifierSize(std::uint32_t AIndex) const
{
  return Cs0Length(Name(AIndex));
}

std::string TSourceTree::SourcePath(std::uint32_t AIndex) const
{
  // Up to the nearest node that knows its whole path, then down again.
  std::vector<std::uint32_t> steps;
  std::uint32_t node = AIndex;
  std::string path;
  for (;;) {
    const TRecord &record = FNodes[node];
    if ((record.Flags & PathInNameFlag) != 0) {
      path = FNames.data() + record.Name;
      break;
    }
    if ((record.Flags & PathApartFlag) != 0) {
      for (const auto &[apart, apartPath] : FPathsApart)
        if (apart == node)
          path = apartPath;
      break;
    }
    if ((record.Flags & NoSourceFlag) != 0 || node == RootIndex)
      return {};
    steps.push_back(node);
    node = record.Parent;
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    AppendStep(path, FNames.data() + FNodes[*step].Name);
  return path;
}

std::uint32_t TSourceTree::AppendName(std::string_view AName)
{
  if (FNames.size() + AName.size() + 1 > std::numeric_limits<std::uint32_t>::max())
    throw EUdfError("Too many names for one image (more than 4 GiB of them)");
  const auto offset = static_cast<std::uint32_t>(FNames.size());
  FNames.append(AName);
  FNames.push_back('\0');
  return offset;
}

std::uint16_t TSourceTree::DeviceIndex(std::uint64_t ADevice)
{
  // Nearly every entry lies on the device of the one before.
  if (!FDevices.empty() && FDevices.back() == ADevice)
    return static_cast<std::uint16_t>(FDevices.size() - 1);
  const auto found = std::find(FDevices.begin(), FDevices.end(), ADevice);
  if (found != FDevices.end())
    return static_cast<std::uint16_t>(found - FDevices.begin());
  if (FDevices.size() > std::numeric_limits<std::uint16_t>::max())
    throw EUdfError("The folder spans more than 65,536 file systems");
  FDevices.push_back(ADevice);
  return static_cast<std::uint16_t>(FDevices.size() - 1);
}

void TSourceTree::SetPathApart(std::uint32_t AIndex, const std::string &APath)
{
  FNodes[AIndex].Flags = static_cast<std::uint8_t>((FNodes[AIndex].Flags & ~NoSourceFlag) | PathApartFlag);
  FPathsApart.emplace_back(AIndex, APath);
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

  if (!AIncludeBase && !HasSource(ATarget)) {
    // The image directory takes the times of the folder whose contents it gets.
    SetPathApart(ATarget, ADirectory);
    FNodes[ATarget].ModificationTime = info.st_mtim.tv_sec;
    FNodes[ATarget].AttributeTime = info.st_ctim.tv_sec;
  }
  // A failed scan leaves the tree as it was before this call.
  const std::size_t before = FNodes.size();
  const std::size_t namesBefore = FNames.size();
  const std::size_t listsBefore = FChildLists.size();
  TScanner scanner(*this, AExcluded);
  scanner.SetBase(ADirectory);
  std::uint32_t target = ATarget;
  try {
    if (AIncludeBase) {
      const std::string_view name = BaseName(ADirectory);
      if (name.empty() || name == "/")
        Fail("The folder has no name to give it in the image:", ADirectory);
      EncodeName(std::string(name), ADirectory);
      target = scanner.AddNode(ATarget, ADirectory, true, info);
    }
    // The folder given is added even when everything in it is excluded.
    scanner.ScanDirectory(ADirectory, info, target);
    scanner.SortAndCheck(ATarget);
  } catch (...) {
    Forget(before, namesBefore, listsBefore);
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
    // Names first: building a path costs more than comparing one name.
    const std::string_view name = BaseName(path);
    for (std::uint32_t i = 0; i < FNodes.size(); ++i)
      if (!IsDirectory(i) && Name(i) == name && SourcePath(i) == path)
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
      const std::span<const std::uint32_t> children = Children(folder);
      const auto found = std::find_if(children.begin(), children.end(), [&](std::uint32_t AChild) {
        return IsDirectory(AChild) && SameNameIgnoringAsciiCase(Identifier(AChild), identifier);
      });
      if (found != children.end()) {
        folder = *found;
        continue;
      }
      // A file of exactly this name keeps its place; nothing goes below it.
      if (std::any_of(children.begin(), children.end(),
                      [&](std::uint32_t AChild) { return Identifier(AChild) == identifier; }))
        break;
      TRecord node;
      node.Name = AppendName(step);
      node.Flags = DirectoryFlag | NoSourceFlag;
      node.ModificationTime = FNodes[ATarget].ModificationTime;
      node.AttributeTime = FNodes[ATarget].AttributeTime;
      node.Parent = folder;
      const auto index = static_cast<std::uint32_t>(FNodes.size());
      FNodes.push_back(node);
      MutableChildren(folder).push_back(index);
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
    TRecord &node = FNodes[i];
    node.Parent = newIndex[node.Parent];
    if (node.ChildList != NoChildren)
      for (std::uint32_t &child : FChildLists[node.ChildList])
        child = newIndex[child];
    if (kept != i)
      FNodes[kept] = node;
    ++kept;
  }
  FNodes.resize(kept);
  for (auto &[node, path] : FPathsApart)
    node = newIndex[node];
}

void TSourceTree::Forget(std::size_t AFirstNew, std::size_t AFirstNewName, std::size_t AFirstNewList)
{
  FNodes.resize(AFirstNew);
  FNames.resize(AFirstNewName);
  FChildLists.resize(AFirstNewList);
  for (TRecord &node : FNodes)
    if (node.ChildList != NoChildren && node.ChildList >= AFirstNewList)
      node.ChildList = NoChildren;
  for (auto &children : FChildLists)
    std::erase_if(children, [AFirstNew](std::uint32_t AChild) { return AChild >= AFirstNew; });
}

} // namespace udf
