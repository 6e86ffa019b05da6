#pragma once

// An image is written under a temporary name beside its final one and takes
// that name only once it is complete and on the disk, so that a failed or
// stopped build never leaves a cut-short image where a good one was, and no
// existing file is ever opened for writing.

#include <cstddef>
#include <string>

class TTemporaryImageFile {
public:
  // Creates a new, empty, hidden file ".NAME.ostrail-XXXXXX" in the folder
  // of AFinalPath (mode 0644 less the umask). Throws EIsoFileError.
  explicit TTemporaryImageFile(const std::string &AFinalPath);
  // Removes the file unless it was committed.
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
  // Flushes the file to the disk, renames it over the final name and
  // flushes the folder, so that the rename survives a crash too.
  void Commit();

private:
  [[noreturn]] void FailWrite(const std::string &AReason) const;

  std::string FFinalPath;
  std::string FFolder;
  std::string FPath;
  int FFd = -1;
  bool FCommitted = false;
};

// Removes the temporary file of the build in progress, if there is one.
// Async-signal-safe: for a signal handler that ends the process at once.
void RemoveTemporaryImageFileNow() noexcept;

// True for a name this program gives its temporary image files
// (".NAME.ostrail-XXXXXX"): such a file, an interrupted run's above all, is
// never content of an image.
bool IsTemporaryImageName(const std::string &AName);
