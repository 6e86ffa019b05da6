// SPDX-License-Identifier: GPL-3.0-or-later
// The cost and the gain of storing a 3D movie's .ssif once: a 3D folder of
// a few GiB imaged three ways, in the same rounds, in a different order
// each round:
//   shared   the folder as it is (the .ssif stored once, proven while
//            the image is written),
//   proof-first  the same, the .ssif proven before the layout,
//   no-ssif  the same folder without its .ssif (hard links to the same files),
//   full     the folder with sharing off (--no-share-ssif, the old layout).
// Prints median times and image sizes and their ratios against no-ssif and
// full. As root the page cache is dropped before every build, so the proof's
// reading of the .ssif and its streams comes from the disk.
//
//   ostrail-bench-ssif [--work DIR] [--size-gib 3] [--rounds 3] [--cached]

#include "image/IsoBuilder.h"
#include "support/ThreeDMovie.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TOptions {
  fs::path Work = "bench/work-ssif";
  double SizeGiB = 3;
  int Rounds = 3;
  bool DropCache = true;
};

TOptions ParseOptions(int AArgc, char **AArgv)
{
  TOptions options;
  for (int i = 1; i < AArgc; ++i) {
    const std::string argument = AArgv[i];
    const bool value = i + 1 < AArgc;
    if (argument == "--work" && value)
      options.Work = AArgv[++i];
    else if (argument == "--size-gib" && value)
      options.SizeGiB = std::atof(AArgv[++i]);
    else if (argument == "--rounds" && value)
      options.Rounds = std::atoi(AArgv[++i]);
    else if (argument == "--cached")
      options.DropCache = false;
    else {
      std::fprintf(stderr, "usage: ostrail-bench-ssif [--work DIR] [--size-gib N] [--rounds N] [--cached]\n");
      std::exit(2);
    }
  }
  return options;
}

// The .ssif and its streams together about ASizeGiB; made once and reused.
fs::path MakeFolder(const fs::path &AWork, double ASizeGiB)
{
  const fs::path folder = AWork / "movie3d";
  const fs::path done = AWork / ("complete-" + std::to_string(ASizeGiB));
  if (fs::exists(done))
    return folder;
  fs::remove_all(AWork);
  fs::create_directories(AWork);
  TThreeDMovie movie;
  movie.MaxUnitsPerExtent = 2000; // extents up to 12 MiB, as discs have them
  const double pair = 2 * (movie.MaxUnitsPerExtent + 1) / 2.0 * AlignedUnitSize;
  movie.Extents = static_cast<unsigned>(ASizeGiB * (1ull << 30) / 2 / pair) + 1;
  WriteThreeDMovie(folder, movie);
  // The same folder without its .ssif: links, so the bytes are the same files.
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    const fs::path target = AWork / "no-ssif" / fs::relative(entry.path(), folder);
    if (entry.is_directory())
      fs::create_directories(target);
    else if (entry.path().extension() != ".ssif")
      fs::create_hard_link(entry.path(), target);
  }
  std::ofstream(done) << "done\n";
  return folder;
}

void DropPageCache()
{
  sync();
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

struct TResult {
  double Seconds = 0;
  std::int64_t Size = 0;
};

TResult Build(const fs::path &AFolder, const fs::path &AImage, bool AShare, bool AProofDuringCopy, bool ADropCache)
{
  if (ADropCache)
    DropPageCache();
  TIsoBuilder builder;
  builder.SetUDFRevision(TUDFRevision::udfRev250);
  builder.SetShareInterleaved(AShare);
  builder.SetProveSsifDuringCopy(AProofDuringCopy);
  const auto start = std::chrono::steady_clock::now();
  builder.Build(AFolder, AImage, "BDAREA");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto size = static_cast<std::int64_t>(fs::file_size(AImage));
  fs::remove(AImage);
  return {seconds, size};
}

double Median(std::vector<double> AValues)
{
  std::sort(AValues.begin(), AValues.end());
  const std::size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

} // namespace

int main(int AArgc, char **AArgv)
{
  TOptions options = ParseOptions(AArgc, AArgv);
  if (options.DropCache && geteuid() != 0) {
    std::fprintf(stderr, "not root: the page cache cannot be dropped, measuring with the sources cached\n");
    options.DropCache = false;
  }
  const fs::path folder = MakeFolder(options.Work, options.SizeGiB);
  const fs::path image = options.Work / "out.iso";
  struct TWay {
    const char *Name;
    fs::path Folder;
    bool Share;
    bool ProofDuringCopy;
  };
  const std::vector<TWay> ways{{"shared", folder, true, true},
                               {"proof-first", folder, true, false},
                               {"no-ssif", options.Work / "no-ssif", true, true},
                               {"full", folder, false, true}};
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::int64_t> sizes;
  for (int round = 0; round < options.Rounds; ++round)
    for (std::size_t i = 0; i < ways.size(); ++i) {
      const TWay &way = ways[(i + static_cast<std::size_t>(round)) % ways.size()];
      const TResult result = Build(way.Folder, image, way.Share, way.ProofDuringCopy, options.DropCache);
      times[way.Name].push_back(result.Seconds);
      sizes[way.Name] = result.Size;
      std::printf("round %d %-11s %8.2f s %14lld bytes\n", round + 1, way.Name, result.Seconds,
                  static_cast<long long>(result.Size));
    }
  const double shared = Median(times["shared"]);
  std::printf("\n%s, %d rounds, medians:\n", options.DropCache ? "page cache dropped before each build" : "sources cached",
              options.Rounds);
  for (const TWay &way : ways)
    std::printf("  %-11s %8.2f s  %8.3f GiB\n", way.Name, Median(times[way.Name]),
                static_cast<double>(sizes[way.Name]) / (1ull << 30));
  std::printf("time  shared/no-ssif %.3f   shared/full %.3f   proof-first/no-ssif %.3f\n",
              shared / Median(times["no-ssif"]), shared / Median(times["full"]),
              Median(times["proof-first"]) / Median(times["no-ssif"]));
  std::printf("size  shared/no-ssif %.4f   shared/full %.4f\n",
              static_cast<double>(sizes["shared"]) / static_cast<double>(sizes["no-ssif"]),
              static_cast<double>(sizes["shared"]) / static_cast<double>(sizes["full"]));
  return 0;
}
