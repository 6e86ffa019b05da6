// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The folder tree as it will appear in the image: the scan ("add tree")
// walks the source once, follows links, converts every name to CS0 and
// refuses what UDF cannot store, so every error shows up before the image
// has a single byte.

#include "udf/Interleaving.h"
#include "udf/PathPatterns.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace udf {

// A file or folder as the file system knows it, whatever path leads there.
using TFileIdentity = std::pair<dev_t, ino_t>;

// One node of the tree, as TSourceTree::Node hands it out: a copy of what
// the tree keeps, with a view of its children that stays valid until the
// tree changes. Its source path and CS0 identifier are built on request
// (TSourceTree::SourcePath, Identifier): a tree of a million files keeps
// each name once, not a path and an identifier per file.
struct TSourceNode {
  bool IsDirectory = false;
  std::uint64_t Size = 0;
  std::int64_t ModificationTime = 0;
  // What the file was when scanned, so a change before or during the copy of
  // its bytes can be noticed: the file's identity and its exact mtime and
  // ctime (a writer can put the mtime back, never the ctime). The ctime is
  // never recorded in the image: a chmod or a copy moves it.
  std::int64_t AttributeTime = 0;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint32_t ModificationNanoseconds = 0;
  std::uint32_t AttributeNanoseconds = 0;
  std::uint32_t Parent = 0;
  std::span<const std::uint32_t> Children; // sorted by identifier
};

// True for the name of a file that is never image content.
using TNameFilter = std::function<bool(const std::string &AName)>;

class TSourceTree {
public:
  static constexpr std::uint32_t RootIndex = 0;

  TSourceTree();

  // Regular files whose names AFilter accepts are left out of the trees
  // added from now on, as excluded entries are.
  void SetLeftOutFileNames(TNameFilter AFilter) { FLeftOutFileNames = std::move(AFilter); }

  // Adds everything below ADirectory to the image directory ATarget (the
  // root by default); with AIncludeBase the folder itself becomes a child.
  // Entries found in AExcluded (links followed) are left out, and so is a
  // folder that holds nothing but left-out entries, so that images and
  // output folders lying inside the tree leave no trace in the image.
  // Throws EUdfError naming the path and the reason.
  void AddTree(const std::string &ADirectory, bool AIncludeBase, std::uint32_t ATarget = RootIndex,
               const std::set<TFileIdentity> &AExcluded = {});

  class TNodes;
  // All nodes, the root first; Nodes().size() is the node count.
  TNodes Nodes() const;
  TSourceNode Node(std::uint32_t AIndex) const;
  bool IsDirectory(std::uint32_t AIndex) const { return (FNodes[AIndex].Flags & DirectoryFlag) != 0; }
  std::uint64_t Size(std::uint32_t AIndex) const { return FNodes[AIndex].Size; }
  std::span<const std::uint32_t> Children(std::uint32_t AIndex) const;

  // Where the node's bytes come from; empty for folders the image alone
  // holds (the root before a tree is added, AddMissingFolders).
  std::string SourcePath(std::uint32_t AIndex) const;
  bool HasSource(std::uint32_t AIndex) const { return (FNodes[AIndex].Flags & NoSourceFlag) == 0; }
  // The node's name in the image, as UTF-8; empty for the root.
  std::string_view Name(std::uint32_t AIndex) const;
  // Its CS0 file identifier (compression ID first), and that identifier's length.
  std::string Identifier(std::uint32_t AIndex) const;
  std::size_t IdentifierSize(std::uint32_t AIndex) const;

  // Special files (FIFOs, sockets, devices) left out of the image.
  const std::vector<std::string> &SkippedPaths() const { return FSkipped; }

  // Entries the next AddTree leaves out by pattern, matched against their
  // paths relative to the folder it adds; a left-out folder is not entered.
  void SetLeftOutPatterns(TPathPatterns APatterns) { FLeftOutPatterns = std::move(APatterns); }
  // What the patterns left out, one path per entry, in scan order.
  const std::vector<std::string> &LeftOutPaths() const { return FLeftOut; }

  // Adds each '/'-separated folder path below ATarget that the tree lacks,
  // empty and with ATarget's times, so that an image can hold folders its
  // source could not be given. A step found in the tree in another letter
  // case counts as present; a step taken by a file stops that path there.
  // Throws EUdfError for a name UDF cannot hold.
  void AddMissingFolders(const std::vector<std::string> &ARelativePaths, std::uint32_t ATarget = RootIndex);

  // The regular file at ARelative ('/'-separated, source spelling) below
  // one of the folders given to AddTree; nullopt when there is none.
  std::optional<std::uint32_t> FindFile(const std::string &ARelative) const;

  // Interleaved files stored once with their streams (see udf/Interleaving.h).
  void AddSharedInterleaving(TSharedInterleaving AShared) { FShared.push_back(std::move(AShared)); }
  const std::vector<TSharedInterleaving> &SharedInterleavings() const { return FShared; }

private:
  class TScanner;

  static constexpr std::uint8_t DirectoryFlag = 1;
  static constexpr std::uint8_t NoSourceFlag = 4;   // nothing on the disk behind it
  static constexpr std::uint8_t PathInNameFlag = 8; // its name is the whole source path
  static constexpr std::uint8_t PathApartFlag = 16; // its source path is in FPathsApart
  static constexpr std::uint32_t NoChildren = 0xFFFFFFFF;

  // What the tree keeps per node: 56 bytes and the name (in FNames).
  struct TRecord {
    std::uint64_t Size = 0;
    std::int64_t ModificationTime = 0;
    std::int64_t AttributeTime = 0;
    std::uint64_t Inode = 0;
    std::uint32_t ModificationNanoseconds = 0;
    std::uint32_t AttributeNanoseconds = 0;
    std::uint32_t Parent = 0;
    std::uint32_t Name = 0;                // offset of its NUL-terminated name in FNames
    std::uint32_t ChildList = NoChildren;  // index into FChildLists, folders only
    std::uint16_t Device = 0;              // index into FDevices
    std::uint8_t Flags = 0;
  };

  std::uint32_t AppendName(std::string_view AName);
  std::uint16_t DeviceIndex(std::uint64_t ADevice);
  std::vector<std::uint32_t> &MutableChildren(std::uint32_t AIndex);
  void SetPathApart(std::uint32_t AIndex, const std::string &APath);
  void Forget(std::size_t AFirstNew, std::size_t AFirstNewName, std::size_t AFirstNewList);
  void RemoveDetached(const std::vector<std::uint32_t> &ADetached);
  std::vector<TRecord> FNodes;
  std::string FNames; // every node's name, each followed by a NUL
  std::vector<std::vector<std::uint32_t>> FChildLists;
  std::vector<std::uint64_t> FDevices;
  // Folders that took the contents of a folder given to AddTree (the root
  // above all) and so have a source path their name does not give.
  std::vector<std::pair<std::uint32_t, std::string>> FPathsApart;
  std::vector<std::string> FSkipped;
  TNameFilter FLeftOutFileNames;
  TPathPatterns FLeftOutPatterns;
  std::vector<std::string> FLeftOut;
  std::vector<std::string> FBases; // the folders given to AddTree, without a trailing '/'
  std::vector<TSharedInterleaving> FShared;
};

// The nodes of a tree as a range of copies.
class TSourceTree::TNodes {
public:
  class TIterator {
  public:
    using value_type = TSourceNode;
    using difference_type = std::ptrdiff_t;
    TIterator() = default;
    TIterator(const TSourceTree *ATree, std::uint32_t AIndex) : FTree(ATree), FIndex(AIndex) {}
    TSourceNode operator*() const { return FTree->Node(FIndex); }
    TIterator &operator++()
    {
      ++FIndex;
      return *this;
    }
    TIterator operator++(int)
    {
      TIterator before = *this;
      ++FIndex;
      return before;
    }
    bool operator==(const TIterator &AOther) const { return FIndex == AOther.FIndex; }

  private:
    const TSourceTree *FTree = nullptr;
    std::uint32_t FIndex = 0;
  };

  explicit TNodes(const TSourceTree &ATree) : FTree(&ATree) {}
  std::size_t size() const { return FTree->FNodes.size(); }
  TSourceNode operator[](std::uint32_t AIndex) const { return FTree->Node(AIndex); }
  TIterator begin() const { return {FTree, 0}; }
  TIterator end() const { return {FTree, static_cast<std::uint32_t>(size())}; }

private:
  const TSourceTree *FTree;
};

inline TSourceTree::TNodes TSourceTree::Nodes() const
{
  return TNodes(*this);
}

} // namespace udf
