// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/SourceEntries.h"

#include "image/ImageClaimName.h"
#include "udf/SourceTree.h"
#include "verify/UdfFields.h"

#include <set>
#include <sys/stat.h>

namespace {

std::string WithoutTrailingSeparator(const std::string &APath)
{
  std::string path = APath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

void Collect(const udf::TSourceTree &ATree, std::uint32_t ANode, const std::string &APrefix, TSourceEntries &AOut)
{
  for (std::uint32_t child : ATree.Children(ANode)) {
    const udf::TSourceNode node = ATree.Node(child);
    const std::string identifier = ATree.Identifier(child);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(identifier.data());
    const std::string name = udfcheck::Cs0ToUtf8(bytes, identifier.size()).value_or(identifier);
    const std::string path = APrefix.empty() ? name : APrefix + "/" + name;
    AOut[path] = TSourceEntry{node.IsDirectory, node.IsDirectory ? 0 : node.Size, node.ModificationTime,
                              ATree.SourcePath(child)};
    if (node.IsDirectory)
      Collect(ATree, child, path, AOut);
  }
}

} // namespace

std::set<udf::TFileIdentity> FileIdentities(const std::vector<std::string> &APaths)
{
  std::set<udf::TFileIdentity> identities;
  for (const std::string &path : APaths) {
    struct stat info;
    if (!path.empty() && stat(path.c_str(), &info) == 0)
      identities.insert({info.st_dev, info.st_ino});
  }
  return identities;
}

TSourceEntries ScanSourceEntries(const std::string &AFolder, const std::vector<std::string> &AExcludedPaths,
                                 const std::vector<std::string> &AExcludePatterns,
                                 const std::vector<std::string> &AStandardFolders)
{
  return ScanSourceEntries(AFolder, FileIdentities(AExcludedPaths), AExcludePatterns, AStandardFolders);
}

TSourceEntries ScanSourceEntries(const std::string &AFolder, const std::set<udf::TFileIdentity> &AExcluded,
                                 const std::vector<std::string> &AExcludePatterns,
                                 const std::vector<std::string> &AStandardFolders)
{
  udf::TSourceTree tree;
  // As the build does: temporary images and claims are never image content.
  tree.SetLeftOutFileNames(IsImageWorkFileName);
  tree.SetLeftOutPatterns(udf::TPathPatterns(AExcludePatterns));
  tree.AddTree(WithoutTrailingSeparator(AFolder), false, udf::TSourceTree::RootIndex, AExcluded);
  tree.AddMissingFolders(AStandardFolders);
  TSourceEntries entries;
  Collect(tree, udf::TSourceTree::RootIndex, "", entries);
  return entries;
}
