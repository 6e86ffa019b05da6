// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/SharedStreams.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

namespace {

std::string Lower(std::string AText)
{
  for (char &c : AText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

bool EndsWith(const std::string &AText, const std::string &AEnd)
{
  return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

std::string FileName(const std::string &APath)
{
  return APath.substr(APath.rfind('/') + 1);
}

struct TOwnedRun {
  std::uint64_t First = 0;
  std::uint64_t End = 0;
  const std::string *Path = nullptr;
};

// The streams whose sectors hold all of ARuns; empty when some sector
// belongs to none of them.
std::set<std::string> CoveringStreams(const std::vector<TSectorRun> &ARuns, const std::vector<TOwnedRun> &AStreams)
{
  std::set<std::string> names;
  for (const TSectorRun &run : ARuns) {
    for (std::uint64_t at = run.First, end = run.First + run.Count; at < end;) {
      // The last stream run starting at or before the sector.
      auto it = std::upper_bound(AStreams.begin(), AStreams.end(), at,
                                 [](std::uint64_t ASector, const TOwnedRun &ARun) { return ASector < ARun.First; });
      if (it == AStreams.begin() || (--it)->End <= at)
        return {};
      names.insert(FileName(*it->Path));
      at = it->End;
    }
  }
  return names;
}

} // namespace

void NoteSharedInterleaving(const TImageEntries &AEntries, TVerifyReport &AReport)
{
  std::vector<TOwnedRun> streams;
  std::vector<const std::pair<const std::string, TImageEntry> *> interleaved;
  for (const auto &item : AEntries) {
    const std::string path = Lower(item.first);
    if (item.second.IsDirectory || path.rfind("bdmv/stream/", 0) != 0)
      continue;
    if (path.rfind("bdmv/stream/ssif/", 0) == 0 && EndsWith(path, ".ssif") && item.second.Size > 0)
      interleaved.push_back(&item);
    else if (path.find('/', 12) == std::string::npos && EndsWith(path, ".m2ts"))
      for (const TSectorRun &run : item.second.Sectors)
        streams.push_back({run.First, run.First + run.Count, &item.first});
  }
  std::sort(streams.begin(), streams.end(),
            [](const TOwnedRun &A, const TOwnedRun &B) { return std::tie(A.First, A.End) < std::tie(B.First, B.End); });
  for (const auto *item : interleaved) {
    const std::set<std::string> names = CoveringStreams(item->second.Sectors, streams);
    if (names.empty())
      continue;
    std::string list;
    for (const std::string &name : names)
      list += (list.empty() ? "" : " and ") + name;
    AReport.AddNote("'" + item->first + "' is stored once, shared with " + list);
  }
}
