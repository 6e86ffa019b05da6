// SPDX-License-Identifier: GPL-3.0-or-later
// What naming costs when every movie of a library has the same name (a
// series: "Show 001/Disc 1", "Show 002/Disc 1", ...) and every movie has
// changed since its image was made (a library copied without its times):
// ostrail-bench-name-family [MOVIES] [FILES] [WORKDIR] makes MOVIES movie
// folders named "Disc 1" of FILES small files each and their images, once,
// then moves every movie's times. It times, in alternating rounds, naming
// the library against that output folder and against an empty one (what a
// first run costs), and prints the ratio; with images that carry a record
// and with images made before records, which are recognised by their trees.

#include "BenchFiles.h"
#include "batch/ImageName.h"
#include "catalog/ImageNamePlan.h"
#include "catalog/ImageRecognition.h"
#include "catalog/NativePath.h"
#include "image/IsoBuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void MakeMovie(const fs::path &AFolder, int AIndex, int AFiles)
{
  for (int i = 0; i < AFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "BDMV/STREAM/%05d.m2ts", i);
    WriteSmall(AFolder / name, 100 + static_cast<std::size_t>(i + AIndex));
  }
}

QStringList Movies(const fs::path &ALibrary, int AMovies)
{
  QStringList movies;
  for (int i = 0; i < AMovies; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Show %03d/Disc 1", i);
    movies.append(FromNativePath((ALibrary / name).string()));
  }
  return movies;
}

TImageNameOptions Options(const fs::path &AOutput)
{
  return TImageNameOptions{OutputFolderPrefix(FromNativePath(AOutput.string())), false, {}, {}};
}

// Images as a run names and makes them: with a record, or (AWithRecord
// false) as a version before records made them.
void MakeImages(const QStringList &AMovies, const fs::path &AOutput, bool AWithRecord)
{
  const QStringList paths = PlanImagePaths(AMovies, Options(AOutput));
  for (qsizetype i = 0; i < AMovies.size(); ++i) {
    TIsoBuilder builder;
    builder.SetUDFRevision(TUDFRevision::udfRev250);
    if (AWithRecord)
      UseCatalog(builder);
    builder.Build(ToNativePath(AMovies[i]), ToNativePath(paths[i]), "BDAREA");
  }
}

void MakeLibrary(const fs::path &ARoot, int AMovies, int AFiles)
{
  const fs::path done = ARoot / ".complete";
  if (fs::exists(done))
    return;
  fs::remove_all(ARoot);
  for (int i = 0; i < AMovies; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Show %03d/Disc 1", i);
    MakeMovie(ARoot / "lib" / name, i, AFiles);
  }
  const QStringList movies = Movies(ARoot / "lib", AMovies);
  MakeImages(movies, ARoot / "recorded", true);
  MakeImages(movies, ARoot / "unrecorded", false);
  fs::create_directories(ARoot / "empty");
  // Every movie changed since its image: times moved, as a copy without them.
  for (const QString &movie : movies) {
    const std::string file = ToNativePath(movie) + "/BDMV/STREAM/00000.m2ts";
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
      Fail(file);
  }
  close(open(done.c_str(), O_WRONLY | O_CREAT, 0644));
}

double TimeNaming(const QStringList &AMovies, const fs::path &AOutput, QStringList &APaths)
{
  const auto started = std::chrono::steady_clock::now();
  APaths = PlanImagePaths(AMovies, Options(AOutput));
  return Seconds(started);
}

} // namespace

int main(int argc, char **argv)
{
  const int movies = argc > 1 ? std::atoi(argv[1]) : 200;
  const int files = argc > 2 ? std::atoi(argv[2]) : 530;
  const fs::path root = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "ostrail-bench-name-family";
  const fs::path work = root / (std::to_string(movies) + "x" + std::to_string(files));
  const auto made = std::chrono::steady_clock::now();
  MakeLibrary(work, movies, files);
  std::printf("%d movies named 'Disc 1' of %d files each, and their images, ready in %.1f s\n", movies, files,
              Seconds(made));

  const QStringList library = Movies(work / "lib", movies);
  std::vector<double> empty, recorded, unrecorded;
  QStringList firstRun, recordedPaths, unrecordedPaths;
  for (int round = 0; round < 5; ++round) {
    empty.push_back(TimeNaming(library, work / "empty", firstRun));
    recorded.push_back(TimeNaming(library, work / "recorded", recordedPaths));
    unrecorded.push_back(TimeNaming(library, work / "unrecorded", unrecordedPaths));
  }
  // Each movie keeps the image a first run gave it (records), and changed
  // movies adopt no image made before records (their trees differ now):
  // those take the names after the old images'.
  for (qsizetype i = 0; i < library.size(); ++i) {
    const QString name = firstRun[i].section(u'/', -1);
    if (!recordedPaths[i].endsWith(u'/' + name)) {
      std::fprintf(stderr, "%s was named %s\n", ToNativePath(library[i]).c_str(),
                   ToNativePath(recordedPaths[i]).c_str());
      return 1;
    }
  }
  const double base = Median(empty);
  std::printf("naming into an empty output folder:     %8.3f s (median of %zu)\n", base, empty.size());
  std::printf("naming against images with records:     %8.3f s  ratio %.2f\n", Median(recorded),
              Median(recorded) / base);
  std::printf("naming against images without records:  %8.3f s  ratio %.2f\n", Median(unrecorded),
              Median(unrecorded) / base);
  return 0;
}
