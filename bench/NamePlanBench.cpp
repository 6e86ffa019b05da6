// SPDX-License-Identifier: GPL-3.0-or-later
// What recognising the images already in an output folder costs a run:
// ostrail-bench-name-plan [MOVIES] [GIB] [WORKDIR] makes MOVIES movie
// folders (a sparse stream of GIB GiB and 40 small files each) and their
// images, once, then times in alternating rounds building the job list alone
// (the search and sort every run does) and the naming of every image with
// the existing ones recognised by their trees (metadata only). Each naming
// round runs once with the images' pages in the cache and once with them
// dropped, so the metadata comes from the disk.

#include "BenchFiles.h"
#include "batch/BDMVFolderList.h"
#include "batch/FolderSearch.h"
#include "batch/ImageName.h"
#include "catalog/ImageNamePlan.h"
#include "batch/NativePath.h"
#include "udf/FileSystemImage.h"
#include "verify/ImageTree.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A movie folder of a Blu-ray's shape: one big stream (a hole but for its
// first block) and the small files around it.
void MakeMovie(const fs::path &AFolder, int AIndex, std::int64_t ABytes)
{
  const fs::path stream = AFolder / "BDMV/STREAM/00000.m2ts";
  WriteSmall(stream, 4096 + static_cast<std::size_t>(AIndex));
  if (truncate(stream.c_str(), ABytes + AIndex) != 0)
    Fail(stream.string());
  for (int i = 0; i < 20; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "BDMV/CLIPINF/%05d.clpi", i);
    WriteSmall(AFolder / name, 300 + static_cast<std::size_t>(i + AIndex));
    std::snprintf(name, sizeof name, "BDMV/PLAYLIST/%05d.mpls", i);
    WriteSmall(AFolder / name, 200 + static_cast<std::size_t>(i + AIndex));
  }
  WriteSmall(AFolder / "BDMV/index.bdmv", 120);
  WriteSmall(AFolder / "BDMV/MovieObject.bdmv", 400);
}

// The image as the writer makes it, its all-zero blocks left as holes.
void WriteImage(const fs::path &AFolder, const fs::path &AImage)
{
  auto image = CreateUdfFileSystemImage();
  image->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  image->SetFileSystemsToCreate(FsiFileSystemUDF);
  image->SetUDFRevision(0x250);
  image->SetVolumeName("BDAREA");
  image->Root()->AddTree(AFolder.string(), false);
  const auto stream = image->CreateResultImage()->ImageStream();
  const int fd = open(AImage.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0)
    Fail(AImage.string());
  std::vector<char> buffer(4 << 20);
  const std::vector<char> zeros(buffer.size());
  std::int64_t offset = 0;
  while (const std::size_t got = stream->Read(buffer.data(), buffer.size())) {
    if (std::memcmp(buffer.data(), zeros.data(), got) != 0 &&
        pwrite(fd, buffer.data(), got, offset) != static_cast<ssize_t>(got))
      Fail(AImage.string());
    offset += static_cast<std::int64_t>(got);
  }
  if (ftruncate(fd, offset) != 0)
    Fail(AImage.string());
  close(fd);
}

void MakeLibrary(const fs::path &ARoot, int AMovies, std::int64_t ABytes)
{
  const fs::path done = ARoot / ".complete";
  if (fs::exists(done))
    return;
  fs::remove_all(ARoot);
  for (int i = 0; i < AMovies; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Movie %03d", i);
    const fs::path movie = ARoot / "lib" / name;
    MakeMovie(movie, i, ABytes);
    std::snprintf(name, sizeof name, "Movie %03d.iso", i);
    fs::create_directories(ARoot / "out");
    WriteImage(movie, ARoot / "out" / name);
  }
  close(open(done.c_str(), O_WRONLY | O_CREAT, 0644));
}

void DropImagePages(const fs::path &AOutput)
{
  for (const auto &entry : fs::directory_iterator(AOutput)) {
    const int fd = open(entry.path().c_str(), O_RDONLY);
    if (fd >= 0) {
      fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  }
}

} // namespace

int main(int argc, char **argv)
{
  const int movies = argc > 1 ? std::atoi(argv[1]) : 200;
  const double gib = argc > 2 ? std::atof(argv[2]) : 1.0;
  const fs::path root = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "ostrail-bench-name-plan";
  const fs::path work = root / (std::to_string(movies) + "x" + std::to_string(gib));
  const auto made = std::chrono::steady_clock::now();
  MakeLibrary(work, movies, static_cast<std::int64_t>(gib * (1 << 30)));
  std::printf("library of %d movies and images of %.2f GiB ready in %.1f s\n", movies, gib, Seconds(made));

  const QString library = FromNativePath((work / "lib").string());
  // As the images were made: without BDMV completion.
  const TImageNameOptions options{OutputFolderPrefix(FromNativePath((work / "out").string())), false, {}, {}};
  std::vector<double> listing, warm, cold;
  for (int round = 0; round < 5; ++round) {
    auto started = std::chrono::steady_clock::now();
    TBDMVFolderList list(QLocale::c());
    SearchBDMVFolders(list, library);
    list.Sort();
    listing.push_back(Seconds(started));

    DropImagePages(work / "out");
    started = std::chrono::steady_clock::now();
    const QStringList coldPaths = PlanImagePaths(list.Folders(), options);
    cold.push_back(Seconds(started));
    started = std::chrono::steady_clock::now();
    const QStringList warmPaths = PlanImagePaths(list.Folders(), options);
    warm.push_back(Seconds(started));

    // Every movie must have been given its own image back.
    for (qsizetype i = 0; i < list.Count(); ++i) {
      const QString expected = list.At(i).section(u'/', -1, -1) + QStringLiteral(".iso");
      if (!coldPaths[i].endsWith(u'/' + expected) || warmPaths[i] != coldPaths[i]) {
        std::fprintf(stderr, "%s was named %s\n", ToNativePath(list.At(i)).c_str(),
                     ToNativePath(coldPaths[i]).c_str());
        return 1;
      }
    }
  }
  // The tree of one image, alone, from the disk.
  std::vector<double> one;
  const fs::path first = work / "out/Movie 000.iso";
  for (int round = 0; round < 5; ++round) {
    DropImagePages(work / "out");
    const auto started = std::chrono::steady_clock::now();
    ReadImageTree(first.string());
    one.push_back(Seconds(started));
  }
  const double list = Median(listing);
  std::printf("job list alone:              %8.3f s (median of %zu)\n", list, listing.size());
  std::printf("naming, images cached:       %8.3f s  ratio %.2f\n", Median(warm), Median(warm) / list);
  std::printf("naming, image pages dropped: %8.3f s  ratio %.2f\n", Median(cold), Median(cold) / list);
  std::printf("one image's tree from disk:  %8.4f s\n", Median(one));
  return 0;
}
