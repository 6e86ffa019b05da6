// SPDX-License-Identifier: GPL-3.0-or-later
// Peak resident memory per file and time of `ostrail-cli image` over many
// small files:
//
//   ostrail-bench-image-memory [--cli PATH] [--cli-before PATH]
//                              [--files 10000,100000] [--rounds 3] [--work DIR]
//
// A movie folder (BDMV with its index, movie object, a playlist, a clip and
// its stream) holds N small files below BDMV/JAR, a hundred per folder; the
// same movie with 10 of them is the baseline, run in the same rounds. Each
// image is written by `ostrail-cli image` as a child of this small program,
// its peak RSS taken from wait4's rusage. (A child keeps the peak of the
// process it was forked from across exec: forked from a Python interpreter,
// every figure would be at least the interpreter's.) Per file:
//
//   against the baseline   (RSS(N) - RSS(10)) / (N - 10)
//   between two counts     (RSS(N2) - RSS(N1)) / (N2 - N1), which transient
//                          peaks of the baseline do not blur
//
// Times are medians with the sources as the previous run left them in the
// page cache: wall clock, and the CPU time (user + system) beside it, which a
// shared machine disturbs less. With --cli-before a second build runs in the
// same rounds, the order alternating, and the ratios after/before follow.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int BaselineFiles = 10;

[[noreturn]] void Die(const std::string &AText)
{
  std::fprintf(stderr, "ostrail-bench-image-memory: %s\n", AText.c_str());
  std::exit(1);
}

void WriteFile(const fs::path &APath, const std::string &AData)
{
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, AData.data(), AData.size()) != static_cast<ssize_t>(AData.size()))
    Die("cannot write " + APath.string() + ": " + std::strerror(errno));
  close(fd);
}

std::string Header(const char *AMagic, std::size_t ASize)
{
  std::string data(AMagic);
  data.resize(ASize, '\0');
  return data;
}

// Made once per count and kept for later runs.
void MakeMovie(const fs::path &ARoot, int AFiles)
{
  const fs::path marker = ARoot / ".complete";
  if (fs::exists(marker))
    return;
  fs::remove_all(ARoot);
  const fs::path bdmv = ARoot / "BDMV";
  for (const char *folder : {"PLAYLIST", "CLIPINF", "STREAM", "BACKUP", "JAR"})
    fs::create_directories(bdmv / folder);
  WriteFile(bdmv / "index.bdmv", Header("INDX0200", 128));
  WriteFile(bdmv / "MovieObject.bdmv", Header("MOBJ0200", 128));
  WriteFile(bdmv / "PLAYLIST" / "00000.mpls", Header("MPLS0200", 208));
  WriteFile(bdmv / "CLIPINF" / "00000.clpi", Header("HDMV0200", 208));
  WriteFile(bdmv / "STREAM" / "00000.m2ts", std::string(192 * 1024, '\0'));
  for (int i = 0; i < AFiles; ++i) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "%05d/%05d", i / 10000, i / 100);
    if (i % 100 == 0)
      fs::create_directories(bdmv / "JAR" / folder);
    char name[32];
    std::snprintf(name, sizeof name, "file_%06d.dat", i);
    const fs::path path = bdmv / "JAR" / folder / name;
    WriteFile(path, path.string());
  }
  WriteFile(marker, "");
}

struct TRun {
  double Wall = 0;
  double Cpu = 0;
  double Rss = 0; // bytes
};

double Seconds(const timeval &AValue)
{
  return static_cast<double>(AValue.tv_sec) + static_cast<double>(AValue.tv_usec) / 1e6;
}

TRun RunImage(const std::string &ACli, const fs::path &AMovie, const fs::path &AImage, const fs::path &ALog)
{
  const std::string movie = AMovie.string();
  const std::string image = AImage.string();
  std::vector<char *> argv{const_cast<char *>(ACli.c_str()), const_cast<char *>("image"),
                           const_cast<char *>(movie.c_str()), const_cast<char *>(image.c_str()), nullptr};
  // A fixed clock and serial: every image of a fixture is the same.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, ACli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    Die("cannot start " + ACli + ": " + std::strerror(error));
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid)
    Die("cannot wait for " + ACli + ": " + std::strerror(errno));
  TRun run;
  run.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Die(ACli + " image " + movie + " failed; see " + ALog.string());
  run.Cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.Rss = static_cast<double>(usage.ru_maxrss) * 1024.0;
  fs::remove(AImage);
  return run;
}

double Median(std::vector<double> AValues)
{
  std::sort(AValues.begin(), AValues.end());
  const std::size_t middle = AValues.size() / 2;
  return AValues.size() % 2 == 1 ? AValues[middle] : (AValues[middle - 1] + AValues[middle]) / 2;
}

struct TBuild {
  std::string Name;
  std::string Cli;
  std::map<int, std::vector<TRun>> Runs; // by file count
  double Rss(int ACount) const { return Median(Field(ACount, &TRun::Rss)); }
  double Wall(int ACount) const { return Median(Field(ACount, &TRun::Wall)); }
  double Cpu(int ACount) const { return Median(Field(ACount, &TRun::Cpu)); }
  std::vector<double> Field(int ACount, double TRun::*AField) const
  {
    std::vector<double> values;
    for (const TRun &run : Runs.at(ACount))
      values.push_back(run.*AField);
    return values;
  }
  double PerFile(int ACount) const { return (Rss(ACount) - Rss(BaselineFiles)) / (ACount - BaselineFiles); }
  double Slope(int AFrom, int ATo) const { return (Rss(ATo) - Rss(AFrom)) / (ATo - AFrom); }
};

std::string DefaultCli()
{
  // The bench lives in build/bench, the program in build/src/cli.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / ".." / "src" / "cli" / "ostrail-cli").lexically_normal().string();
}

void Report(const TBuild &ABuild, const std::vector<int> &ACounts)
{
  std::printf("== %s (%s): baseline %d files: peak RSS %.1f MiB, %.3f s wall, %.3f s CPU\n", ABuild.Name.c_str(),
              ABuild.Cli.c_str(), BaselineFiles, ABuild.Rss(BaselineFiles) / 1048576.0, ABuild.Wall(BaselineFiles),
              ABuild.Cpu(BaselineFiles));
  for (int count : ACounts)
    std::printf("%8d files: %6.1f bytes per file (peak RSS %.1f MiB), %.3f s wall, %.3f s CPU\n", count,
                ABuild.PerFile(count), ABuild.Rss(count) / 1048576.0, ABuild.Wall(count), ABuild.Cpu(count));
  for (std::size_t i = 1; i < ACounts.size(); ++i)
    std::printf("%8d to %d files: %6.1f bytes per file\n", ACounts[i - 1], ACounts[i],
                ABuild.Slope(ACounts[i - 1], ACounts[i]));
}

} // namespace

int main(int argc, char **argv)
{
  std::vector<TBuild> builds{{"after", DefaultCli(), {}}};
  std::vector<int> counts{10000, 100000};
  int rounds = 3;
  fs::path work = fs::temp_directory_path() / "ostrail-bench-image-memory";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc)
      Die("usage: ostrail-bench-image-memory [--cli PATH] [--cli-before PATH] [--files N,N] [--rounds N] [--work DIR]");
    const std::string value = argv[++i];
    if (option == "--cli") {
      builds[0].Cli = value;
    } else if (option == "--cli-before") {
      builds.push_back({"before", value, {}});
    } else if (option == "--files") {
      counts.clear();
      for (std::size_t start = 0; start <= value.size();) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        counts.push_back(std::atoi(value.substr(start, comma - start).c_str()));
        start = comma + 1;
      }
      std::sort(counts.begin(), counts.end());
    } else if (option == "--rounds") {
      rounds = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--work") {
      work = value;
    } else {
      Die("unknown option " + option);
    }
  }
  for (int count : counts)
    if (count <= BaselineFiles)
      Die("file counts must exceed the baseline's " + std::to_string(BaselineFiles));

  fs::create_directories(work);
  std::vector<int> all{BaselineFiles};
  all.insert(all.end(), counts.begin(), counts.end());
  std::map<int, fs::path> movies;
  for (int count : all) {
    movies[count] = work / ("movie-" + std::to_string(count));
    MakeMovie(movies[count], count);
  }
  for (int round = 0; round < rounds; ++round) {
    for (int count : all) {
      for (std::size_t b = 0; b < builds.size(); ++b) {
        TBuild &build = builds[round % 2 == 0 ? b : builds.size() - 1 - b];
        build.Runs[count].push_back(RunImage(build.Cli, movies[count], work / "out.iso", work / "stderr.txt"));
      }
    }
    std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
  }

  for (const TBuild &build : builds)
    Report(build, counts);
  if (builds.size() == 2) {
    const TBuild &after = builds[0];
    const TBuild &before = builds[1];
    std::printf("== after/before\n");
    for (int count : counts)
      std::printf("%8d files: bytes per file %.1f / %.1f = %.2f; wall %.2f; CPU %.2f\n", count, after.PerFile(count),
                  before.PerFile(count), after.PerFile(count) / before.PerFile(count),
                  after.Wall(count) / before.Wall(count), after.Cpu(count) / before.Cpu(count));
    for (std::size_t i = 1; i < counts.size(); ++i)
      std::printf("%8d to %d files: bytes per file %.1f / %.1f = %.2f\n", counts[i - 1], counts[i],
                  after.Slope(counts[i - 1], counts[i]), before.Slope(counts[i - 1], counts[i]),
                  after.Slope(counts[i - 1], counts[i]) / before.Slope(counts[i - 1], counts[i]));
  }
  return 0;
}
