// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An image is written under a temporary name beside its final one and takes
// that name only once it is complete and on the disk, so that a failed or
// stopped build never leaves a cut-short image where a good one was, and no
// existing file is ever opened for writing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The stages of Commit, in order; each is complete when the hook sees it.
enum class TCommitStep : std::uint8_t { DataFlushed, Renamed, FolderFlushed };

class TTemporaryImageFile {
public:
  // Creates a new, empty, hidden file ".NAME.ostrail-XXXXXX" in the folder
  // of AFinalPath (mode 0644 less the umask). Throws EIsoFileError.
  explicit TTemporaryImageFile(const std::string &AFinalPath);
  // Removes the file unless it was committed, in the folder it was made in
  // even when that folder has been moved since.
  ~TTemporaryImageFile();
  TTemporaryImageFile(const TTemporaryImageFile &) = delete;
  TTemporaryImageFile &operator=(const TTemporaryImageFile &) = delete;

  int Fd() const { return FFd; }
  const std::string &Path() const { return FPath; }
  const std::string &FinalPath() const { return FFinalPath; }

  // A short write continues with the rest; one that stores nothing fails.
  void Write(const char *AData, std::size_t ACount);
  // Flushes the file to the disk, so that what is read back is what the
  // disk holds.
  void Flush();
  // Flushes the file to the disk, renames it over the final name, flushes
  // the folder and then makes sure the file system really holds the new
  // name, so that the rename survives a crash too. Fails when the folder is
  // no longer the one the file was made in.
  void Commit();
  // Called after each stage of Commit: where a test stops the file system.
  void SetOnCommitStep(std::function<void(TCommitStep)> AValue) { FOnCommitStep = std::move(AValue); }

private:
  [[noreturn]] void FailWrite(const std::string &AReason) const;
  void EnsureFolderInPlace() const;
  void FlushFolder() const;
  void EnsureNameOnDisk();
  void Step(TCommitStep AStep) const;

  std::string FFinalPath;
  std::string FFolder;
  std::string FName;
  std::string FPath;
  int FFolderFd = -1;
  bool FFolderReadable = false; // FFolderFd can be flushed (not O_PATH)
  int FFd = -1;
  bool FCommitted = false;
  std::function<void(TCommitStep)> FOnCommitStep;

  friend void RemoveTemporaryImageFileNow() noexcept;
};

// Removes the temporary file of the build in progress, if there is one.
// Async-signal-safe: for a signal handler that ends the process at once.
void RemoveTemporaryImageFileNow() noexcept;

// True for a name this program gives its temporary image files
// (".NAME.ostrail-XXXXXX"): such a file, an interrupted run's above all, is
// never content of an image.
bool IsTemporaryImageName(const std::string &AName);
// True when AName is a temporary file of the image named AImageName.
bool IsTemporaryImageNameOf(const std::string &AName, const std::string &AImageName);
