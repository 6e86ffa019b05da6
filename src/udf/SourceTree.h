#pragma once

// The folder tree as it will appear in the image: the scan ("add tree")
// walks the source once, follows links, converts every name to CS0 and
// refuses what UDF cannot store, so every error shows up before the image
// has a single byte.

#include "udf/Interleaving.h"
#include "udf/PathPatterns.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace udf {

// A file or folder as the file system knows it, whatever path leads there.
using TFileIdentity = std::pair<dev_t, ino_t>;

struct TSourceNode {
  std::string SourcePath;  // where the bytes come from; the image root has none
  std::string Identifier;  // CS0 file identifier (compression ID first)
  bool IsDirectory = false;
  bool Executable = false;
  std::uint64_t Size = 0;
  std::int64_t AccessTime = 0;
  std::int64_t ModificationTime = 0;
  std::int64_t AttributeTime = 0;
  // What the file was when scanned, so a change before or during the copy of
  // its bytes can be noticed: the file's identity and its exact mtime and
  // ctime (a writer can put the mtime back, never the ctime).
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint32_t ModificationNanoseconds = 0;
  std::uint32_t AttributeNanoseconds = 0;
  std::uint32_t Parent = 0;
  std::vector<std::uint32_t> Children; // sorted by identifier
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

  const std::vector<TSourceNode> &Nodes() const { return FNodes; }
  const TSourceNode &Node(std::uint32_t AIndex) const { return FNodes[AIndex]; }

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
  void Forget(std::size_t AFirstNew);
  void RemoveDetached(const std::vector<std::uint32_t> &ADetached);
  std::vector<TSourceNode> FNodes;
  std::vector<std::string> FSkipped;
  TNameFilter FLeftOutFileNames;
  TPathPatterns FLeftOutPatterns;
  std::vector<std::string> FLeftOut;
  std::vector<std::string> FBases; // the folders given to AddTree, without a trailing '/'
  std::vector<TSharedInterleaving> FShared;
};

} // namespace udf
