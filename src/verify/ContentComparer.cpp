// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/ContentComparer.h"

#include "verify/ImageFile.h"
#include "verify/VerifyError.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// One piece of a source file, at the same offset as the image piece it is
// compared with.
struct TChunk {
  std::vector<char> Data;
  std::size_t Size = 0;
  bool Last = false;         // the file's final chunk
  std::string Problem;       // the source did not match its recorded size, or failed
};

// Reads the source files, in the order given, ahead of the comparison on a
// thread of its own; at most Depth chunks wait at any time.
class TSourceReader {
public:
  static constexpr std::size_t Depth = 3;

  explicit TSourceReader(const std::vector<TFileToCompare> &AFiles) : FFiles(AFiles)
  {
    FThread = std::thread([this] { Run(); });
  }

  ~TSourceReader()
  {
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

  TChunk Pop()
  {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return !FReady.empty(); });
    TChunk chunk = std::move(FReady.front());
    FReady.pop_front();
    FChanged.notify_all();
    return chunk;
  }

  // Gives a buffer back for reuse.
  void Recycle(TChunk &&AChunk)
  {
    std::lock_guard lock(FMutex);
    FSpare.push_back(std::move(AChunk.Data));
  }

private:
  bool Push(TChunk &&AChunk)
  {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return FStopping || FReady.size() < Depth; });
    if (FStopping)
      return false;
    FReady.push_back(std::move(AChunk));
    FChanged.notify_all();
    return true;
  }

  std::vector<char> TakeBuffer()
  {
    std::lock_guard lock(FMutex);
    if (FSpare.empty())
      return std::vector<char>(TContentComparer::ChunkSize);
    std::vector<char> buffer = std::move(FSpare.back());
    FSpare.pop_back();
    return buffer;
  }

  void Run()
  {
    for (const TFileToCompare &file : FFiles)
      if (!ReadFile(file))
        return;
  }

  // False when the reader is stopping.
  bool ReadFile(const TFileToCompare &AFile)
  {
    const int fd = open(AFile.SourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      TChunk chunk;
      chunk.Last = true;
      chunk.Problem = "cannot open source '" + AFile.SourcePath + "': " + std::strerror(errno);
      return Push(std::move(chunk));
    }
    // What the copy left in the page cache would prove nothing about the disk.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const bool going = ReadChunks(fd, AFile);
    close(fd);
    return going;
  }

  bool ReadChunks(int AFd, const TFileToCompare &AFile)
  {
    std::uint64_t offset = 0;
    do {
      TChunk chunk;
      chunk.Data = TakeBuffer();
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(AFile.Size - offset, chunk.Data.size()));
      try {
        chunk.Size = ReadFully(AFd, offset, chunk.Data.data(), want, "source '" + AFile.SourcePath + "'");
      } catch (const EVerifyError &e) {
        chunk.Problem = e.what();
      }
      posix_fadvise(AFd, static_cast<off_t>(offset), static_cast<off_t>(chunk.Size), POSIX_FADV_DONTNEED);
      offset += chunk.Size;
      if (chunk.Problem.empty() && chunk.Size < want)
        chunk.Problem = "source '" + AFile.SourcePath + "' ends after " + std::to_string(offset) +
                        " bytes, not at the recorded " + std::to_string(AFile.Size) + " (it changed)";
      chunk.Last = offset >= AFile.Size || !chunk.Problem.empty();
      if (chunk.Last && chunk.Problem.empty() && HasMoreBytes(AFd, offset))
        chunk.Problem = "source '" + AFile.SourcePath + "' is longer than the recorded " +
                        std::to_string(AFile.Size) + " bytes (it changed)";
      if (!Push(std::move(chunk)))
        return false;
    } while (offset < AFile.Size && !FStopping);
    return true;
  }

  static bool HasMoreBytes(int AFd, std::uint64_t AOffset)
  {
    char byte = 0;
    ssize_t got;
    do
      got = pread(AFd, &byte, 1, static_cast<off_t>(AOffset));
    while (got < 0 && errno == EINTR);
    return got > 0;
  }

  const std::vector<TFileToCompare> &FFiles;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TChunk> FReady;
  std::vector<std::vector<char>> FSpare;
  bool FStopping = false;
  std::thread FThread;
};

std::size_t ReadImagePiece(TUdfReadVolume::TFile &AFile, char *ABuffer, std::size_t ACount)
{
  std::size_t done = 0;
  while (done < ACount) {
    const std::size_t got = AFile.Read(ABuffer + done, ACount - done);
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

} // namespace

void TContentComparer::Compare(std::vector<TFileToCompare> AFiles, const TCompareProgress &AOnProgress)
{
  // Disc order: the image is read front to back, like the sources were
  // written into it.
  std::erase_if(AFiles, [](const TFileToCompare &AFile) { return AFile.Size == 0; });
  std::stable_sort(AFiles.begin(), AFiles.end(),
                   [](const TFileToCompare &A, const TFileToCompare &B) { return A.FirstBlock < B.FirstBlock; });
  std::int64_t total = 0;
  for (const TFileToCompare &file : AFiles)
    total += static_cast<std::int64_t>(file.Size);
  std::int64_t position = 0;
  std::vector<char> image(ChunkSize);
  TSourceReader reader(AFiles);
  for (const TFileToCompare &file : AFiles) {
    std::optional<TUdfReadVolume::TFile> body;
    std::string problem;
    try {
      body.emplace(FVolume, file.Path);
    } catch (const EVerifyError &e) {
      problem = e.what();
    }
    std::uint64_t offset = 0;
    for (bool last = false; !last;) {
      TChunk chunk = reader.Pop();
      last = chunk.Last;
      if (problem.empty() && !chunk.Problem.empty())
        problem = "'" + file.Path + "': " + chunk.Problem;
      if (problem.empty()) {
        try {
          const std::size_t got = ReadImagePiece(*body, image.data(), chunk.Size);
          if (got < chunk.Size)
            problem = "'" + file.Path + "': the image gives only " + std::to_string(offset + got) + " of its " +
                      std::to_string(file.Size) + " bytes";
          else if (std::memcmp(image.data(), chunk.Data.data(), chunk.Size) != 0) {
            const auto pair = std::mismatch(image.data(), image.data() + chunk.Size, chunk.Data.data());
            problem = "'" + file.Path + "': bytes differ from byte " + std::to_string(offset + (pair.first - image.data())) + " on";
          }
        } catch (const EVerifyError &e) {
          problem = e.what();
        }
      }
      offset += chunk.Size;
      position += static_cast<std::int64_t>(chunk.Size);
      reader.Recycle(std::move(chunk));
      if (AOnProgress) {
        bool stop = false;
        AOnProgress(total, position, stop);
        if (stop)
          throw EVerifyStopped("Verification stopped");
      }
    }
    if (!problem.empty())
      FReport.AddProblem(problem);
    // A file cut short leaves its share of the total unread.
    position += static_cast<std::int64_t>(file.Size - std::min(offset, file.Size));
  }
}
