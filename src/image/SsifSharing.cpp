// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/SsifSharing.h"

#include "image/ClipExtents.h"
#include "image/SsifProof.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Folds letters byte by byte; the cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string AText)
{
  for (char &c : AText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// Everything before the last dot, so "00001.ssif" gives "00001"; a name without a dot is its own
// stem.
std::string Stem(const std::string &AName)
{
  const std::size_t dot = AName.rfind('.');
  return dot == std::string::npos ? AName : AName.substr(0, dot);
}

// Keeps the dot and lowers the case, so "00001.SSIF" gives ".ssif"; a name without a dot gives an
// empty string.
std::string Extension(const std::string &AName)
{
  const std::size_t dot = AName.rfind('.');
  return dot == std::string::npos ? std::string() : Lower(AName.substr(dot));
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back.
std::string FileName(const std::string &ARelative)
{
  return ARelative.substr(ARelative.rfind('/') + 1);
}

// Size of a regular file (links followed); nullopt for anything else.
std::optional<std::uint64_t> RegularFileSize(const std::string &APath)
{
  struct stat info;
  if (stat(APath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The names in a folder, sorted; none when it cannot be listed.
std::vector<std::string> ListNames(const std::string &AFolder)
{
  std::vector<std::string> names;
  std::error_code error;
  // An error from opening or from any step ends the loop quietly; the names read before it stay in
  // the list.
  for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The name in ANames equal to AWanted letter case aside.
std::optional<std::string> FindName(const std::vector<std::string> &ANames, const std::string &AWanted)
{
  // ANames is sorted, so when two names differ only in case, the first in sorted order wins.
  const std::string wanted = Lower(AWanted);
  for (const std::string &name : ANames)
    if (Lower(name) == wanted)
      return name;
  return std::nullopt;
}

// The clip number after AStem, spelled as wide: "00002" after "00001".
std::optional<std::string> NextClip(const std::string &AStem)
{
  // At most nine digits, so stoul cannot overflow: "00001" gives "00002", "9" gives "10", and
  // "99999" gives "100000", which is wider and left as it is.
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (AStem.empty() || AStem.size() > 9 || !std::all_of(AStem.begin(), AStem.end(), digit))
    return std::nullopt;
  std::string next = std::to_string(std::stoul(AStem) + 1);
  if (next.size() < AStem.size())
    next.insert(0, AStem.size() - next.size(), '0');
  return next;
}

// Enough of the first two pieces to tell the order and the dependent
// stream apart: streams rarely begin alike for longer.
constexpr std::uint64_t ProbeBytes = 64 * 1024;

std::string DifferenceText(const std::string &ABase, const std::string &ADependent, std::uint64_t AAt)
{
  return "its bytes differ from " + FileName(ABase) + " and " + FileName(ADependent) + " interleaved, at byte " +
         std::to_string(AAt);
}

// One decimal place, switching to GiB from 1024 MiB: 3221225472 bytes give "3.0 GiB" and 536870912
// give "512.0 MiB".
std::string SavedText(std::uint64_t ABytes)
{
  char text[64];
  const double mib = static_cast<double>(ABytes) / (1024.0 * 1024.0);
  if (mib >= 1024.0)
    std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", mib);
  return text;
}

// Run must come first: it sets FStream, FClipInfo and the two cached listings, which StreamOf,
// Extents and DependentCandidates read.
class TSsifSearch {
public:
  TSsifSearch(const std::string &AFolder, const TLeftOutPath &AIsLeftOut, const std::function<void()> &ACheckStop,
              TSsifProof AProof)
      : FFolder(AFolder), FIsLeftOut(AIsLeftOut), FCheckStop(ACheckStop), FProof(AProof)
  {
  }

  // A missing BDMV, STREAM or SSIF folder gives an empty result, not an error.
  TSsifSharing Run()
  {
    TSsifSharing result;
    const auto bdmv = FindName(ListNames(FFolder), "BDMV");
    if (!bdmv)
      return result;
    const auto stream = FindName(ListNames(Full(*bdmv)), "STREAM");
    // A missing CLIPINF does not stop the search; Extents then rejects each .ssif with its own
    // reason.
    const auto clipInfo = FindName(ListNames(Full(*bdmv)), "CLIPINF");
    if (!stream)
      return result;
    FStream = *bdmv + "/" + *stream;
    FClipInfo = clipInfo ? *bdmv + "/" + *clipInfo : std::string();
    const auto ssif = FindName(ListNames(Full(FStream)), "SSIF");
    if (!ssif)
      return result;
    FStreamNames = ListNames(Full(FStream));
    FClipInfoNames = clipInfo ? ListNames(Full(FClipInfo)) : std::vector<std::string>();
    const std::string ssifFolder = FStream + "/" + *ssif;
    for (const std::string &name : ListNames(Full(ssifFolder))) {
      const std::string relative = ssifFolder + "/" + name;
      // Entries that are not regular .ssif files, or that are left out, go into neither list.
      if (Extension(name) != ".ssif" || !RegularFileSize(Full(relative)) || LeftOut(relative))
        continue;
      try {
        result.Shared.push_back(Share(relative));
      } catch (const ESsifNotShared &e) {
        result.Unshared.push_back({relative, e.what()});
      }
    }
    return result;
  }

private:
  std::string Full(const std::string &ARelative) const { return FFolder + "/" + ARelative; }

  // The path or a folder above it is left out of the image.
  bool LeftOut(const std::string &ARelative) const
  {
    // Each folder above the path is asked first: "BDMV/STREAM/00001.m2ts" asks "BDMV", then
    // "BDMV/STREAM", then the whole path.
    if (!FIsLeftOut)
      return false;
    for (std::size_t slash = ARelative.find('/'); slash != std::string::npos; slash = ARelative.find('/', slash + 1))
      if (FIsLeftOut(ARelative.substr(0, slash)))
        return true;
    return FIsLeftOut(ARelative);
  }

  // The stream of clip AStem as the image will hold it, with its size.
  std::optional<std::string> StreamOf(const std::string &AStem) const
  {
    // The name is matched in the cached listing regardless of case, but its being a regular file
    // is checked on the disk.
    const auto name = FindName(FStreamNames, AStem + ".m2ts");
    if (!name || !RegularFileSize(Full(FStream + "/" + *name)))
      return std::nullopt;
    return FStream + "/" + *name;
  }

  // A stream shared through a .ssif must be in the image itself, and its .clpi must give start
  // points. AStream has already passed a regular-file check in StreamOf or DependentCandidates,
  // which the dereferenced size below relies on.
  TStreamExtents Extents(const std::string &AStream) const
  {
    const std::string name = FileName(AStream);
    if (LeftOut(AStream))
      throw ESsifNotShared(name + " is left out of the image");
    const std::string clpiName = Stem(name) + ".clpi";
    const auto clpi = FindName(FClipInfoNames, clpiName);
    if (!clpi)
      throw ESsifNotShared("BDMV/CLIPINF holds no " + clpiName);
    const TClipExtents extents = ReadClipExtents(Full(FClipInfo + "/" + *clpi));
    if (extents.TableOverflows)
      throw ESsifNotShared("extent table does not fit its block");
    if (!extents.Readable)
      throw ESsifNotShared("libbluray cannot read " + *clpi);
    if (extents.StartPoints.empty())
      throw ESsifNotShared(*clpi + " has no extent start points");
    return {name, *RegularFileSize(Full(AStream)), extents.StartPoints};
  }

  // The other streams whose size and the base's make up the .ssif's, the
  // next clip number first (as discs number a dependent view).
  std::vector<std::string> DependentCandidates(const std::string &ABase, std::uint64_t ANeeded) const
  {
    // The preferred candidate comes first only when its size is exactly ANeeded; the scan then
    // adds every other .m2ts of that size, in sorted order.
    std::vector<std::string> candidates;
    const auto next = NextClip(Stem(FileName(ABase)));
    const auto preferred = next ? StreamOf(*next) : std::nullopt;
    if (preferred && RegularFileSize(Full(*preferred)) == ANeeded)
      candidates.push_back(*preferred);
    for (const std::string &name : FStreamNames) {
      const std::string relative = FStream + "/" + name;
      // Comparing with an empty optional is always unequal, so the next clip is skipped here only
      // when it exists, whether or not its size matched.
      if (Extension(name) == ".m2ts" && relative != ABase && relative != preferred &&
          RegularFileSize(Full(relative)) == ANeeded)
        candidates.push_back(relative);
    }
    // When the numbered dependent exists but has the wrong size, the reason gives both totals.
    // Example: a 30 GB .ssif with a 20 GB base and an 8 GB next clip reports 30 GB against 28 GB.
    if (candidates.empty() && preferred)
      throw ESsifNotShared("it is " + std::to_string(ANeeded + *RegularFileSize(Full(ABase))) + " bytes, " +
                           FileName(ABase) + " and " + FileName(*preferred) + " together " +
                           std::to_string(*RegularFileSize(Full(ABase)) + *RegularFileSize(Full(*preferred))));
    if (candidates.empty())
      throw ESsifNotShared("no stream of BDMV/STREAM makes up its size with " + FileName(ABase));
    return candidates;
  }

  // The .ssif must be larger than its base, as the dependent adds bytes; the difference is the
  // size a dependent must have.
  TSharedSsif Share(const std::string &ASsif)
  {
    const std::string stem = Stem(FileName(ASsif));
    const auto base = StreamOf(stem);
    if (!base)
      throw ESsifNotShared("BDMV/STREAM holds no " + stem + ".m2ts");
    // Run has checked that the .ssif is a regular file, and StreamOf has checked the base.
    const std::uint64_t ssifSize = *RegularFileSize(Full(ASsif));
    const std::uint64_t baseSize = *RegularFileSize(Full(*base));
    if (ssifSize <= baseSize)
      throw ESsifNotShared("it is no larger than " + FileName(*base));
    const TStreamExtents baseExtents = Extents(*base);
    std::string firstReason;
    for (const std::string &dependent : DependentCandidates(*base, ssifSize - baseSize)) {
      try {
        return Prove(ASsif, *base, baseExtents, dependent);
      } catch (const ESsifNotShared &e) {
        // Only the first failure is kept: the preferred clip's when it was a candidate.
        if (firstReason.empty())
          firstReason = e.what();
      }
    }
    throw ESsifNotShared(firstReason);
  }

  // Either order of each pair will do, as long as every byte matches.
  TSharedSsif Prove(const std::string &ASsif, const std::string &ABase, const TStreamExtents &ABaseExtents,
                    const std::string &ADependent)
  {
    // The dependent's .clpi is read here, so a candidate without one fails as any other candidate
    // would, and the next one is tried.
    const TStreamExtents dependentExtents = Extents(ADependent);
    const std::array<std::string, 2> streams{ABase, ADependent};
    const std::array<std::string, 2> fullStreams{Full(ABase), Full(ADependent)};
    std::uint64_t furthest = 0;
    // Dependent-first is tried before base-first; the first order whose bytes all match is
    // returned.
    for (const bool dependentFirst : {true, false}) {
      std::vector<TSsifPiece> pieces = InterleaveExtents(ABaseExtents, dependentExtents, dependentFirst);
      const auto difference = FirstSsifDifference(Full(ASsif), fullStreams, pieces, FCheckStop,
                                                  FProof == TSsifProof::Probe ? ProbeBytes : 0);
      if (!difference)
        return {ASsif, streams, std::move(pieces), *RegularFileSize(Full(ASsif))};
      // Of the two orders' first differences, the larger one is reported: the order that matched
      // further.
      furthest = std::max(furthest, *difference);
    }
    throw ESsifNotShared(DifferenceText(ABase, ADependent, furthest));
  }

  std::string FFolder;
  TLeftOutPath FIsLeftOut;
  std::function<void()> FCheckStop;
  TSsifProof FProof;
  // Relative to FFolder, as spelled on the disk; FClipInfo is empty when there is no CLIPINF
  // folder.
  std::string FStream;
  std::string FClipInfo;
  // Cached by Run and searched regardless of case, so files created after it are not seen.
  std::vector<std::string> FStreamNames;
  std::vector<std::string> FClipInfoNames;
};

} // namespace

TSsifSharing FindSharedSsif(const std::string &AFolder, const TLeftOutPath &AIsLeftOut,
                            const std::function<void()> &ACheckStop, TSsifProof AProof)
{
  // Each call builds a fresh search, so nothing is cached between calls.
  return TSsifSearch(AFolder, AIsLeftOut, ACheckStop, AProof).Run();
}

void ProveSharedSsif(const std::string &AFolder, const TSharedSsif &AShared, const std::function<void()> &ACheckStop)
{
  // Streams and Interleaved are relative paths, so AFolder must be the folder that FindSharedSsif
  // searched.
  const std::array<std::string, 2> streams{AFolder + "/" + AShared.Streams[0], AFolder + "/" + AShared.Streams[1]};
  // No probe limit is passed here, so every byte of every piece is compared.
  if (const auto difference =
          FirstSsifDifference(AFolder + "/" + AShared.Interleaved, streams, AShared.Pieces, ACheckStop))
    throw ESsifNotShared(DifferenceText(AShared.Streams[0], AShared.Streams[1], *difference));
}

std::string SharedSsifLine(const TSharedSsif &AShared)
{
  // The saving shown is the whole .ssif size, as its bytes are stored only once.
  return FileName(AShared.Interleaved) + " stored once with " + FileName(AShared.Streams[0]) + " and " +
         FileName(AShared.Streams[1]) + ": " + SavedText(AShared.Size) + " saved";
}

std::string UnsharedSsifLine(const TUnsharedSsif &AUnshared)
{
  return FileName(AUnshared.Interleaved) + " stored in full: " + AUnshared.Reason;
}
