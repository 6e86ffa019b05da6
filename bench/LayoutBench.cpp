// SPDX-License-Identifier: GPL-3.0-or-later
// Times adding a folder of many small files and laying out its image:
// ostrail-bench-layout [FILES] [WORKDIR]. The tree is made once and reused.

#include "udf/FileSystemImage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void MakeTree(const fs::path &ARoot, int AFiles)
{
  // The marker is written only after every file exists, so a tree from an interrupted run lacks it
  // and is rebuilt from scratch, while a finished one is reused.
  const fs::path done = ARoot / ".complete";
  if (fs::exists(done))
    return;
  fs::remove_all(ARoot);
  // A hundred files per folder, folders two levels deep, like a large archive.
  for (int i = 0; i < AFiles; ++i) {
    char folderName[64];
    // File i goes to d(i/10000)/s(i/100): file 12345 lands in d1/s123.
    std::snprintf(folderName, sizeof folderName, "d%d/s%d", i / 10000, i / 100);
    const fs::path folder = ARoot / folderName;
    // Indices 100k to 100k+99 share one folder, so it is created once, at the first of them.
    if (i % 100 == 0)
      fs::create_directories(folder);
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "file_%d.dat", i);
    const std::string path = (folder / fileName).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Each file holds its own path as its bytes.
    if (fd < 0 || write(fd, path.data(), path.size()) < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    close(fd);
  }
  close(open(done.c_str(), O_WRONLY | O_CREAT, 0644));
}

double Seconds(std::chrono::steady_clock::time_point AFrom)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AFrom).count();
}

} // namespace

int main(int argc, char **argv)
{
  // A count that is not a number gives 0 files.
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "ostrail-bench-layout";
  MakeTree(root / "tree", files);

  const auto started = std::chrono::steady_clock::now();
  auto image = CreateUdfFileSystemImage();
  image->SetUDFRevision(UdfRevision250);
  image->SetVolumeName("BDAREA");
  image->Root()->AddTree((root / "tree").string(), false);
  const double added = Seconds(started);
  const auto stream = image->CreateResultImage()->ImageStream();
  // Measured from the same start as the add step, so this time includes it.
  const double planned = Seconds(started);
  std::printf("files=%d add_seconds=%.3f add_and_layout_seconds=%.3f image_bytes=%lld\n", files, added, planned,
              static_cast<long long>(stream->Size()));
  return 0;
}
