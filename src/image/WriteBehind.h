// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the image's unwritten data small. Left to itself the kernel holds
// a whole image in the page cache and writes it in one long flush at the
// end, the speed shown is the cache's rather than the disk's, and a large
// run pushes everything else the user had cached out. Here each finished
// chunk is sent to the disk at once, the one before it is waited for, and
// its pages, on the disk by then, leave the cache: about two chunks are
// unwritten at any time, and the final flush waits for one at most.
// Cloned ranges have no pages of their own, so all this costs them nothing.

#include <cstdint>
#include <string>

class TWriteBehind {
public:
  // AImagePath names the file in messages.
  TWriteBehind(int AImageFd, std::string AImagePath);

  // Each stretch of the image written is sent to the disk in one go.
  static constexpr std::uint64_t Stretch = 64 * 1024 * 1024;

  // The image's bytes before AEnd are written. Once a whole stretch has
  // come since the last time: starts writing the new bytes, waits until
  // those started the last time are on the disk and drops them from the
  // cache. Callers may report in any pieces. Throws EIsoFileError when the disk reports an
  // error for them: the error is reported once, so the final flush would
  // not see it again.
  void Written(std::uint64_t AEnd);

private:
  int FImageFd;
  std::string FImagePath;
  bool FEnabled = true;    // off for a descriptor that cannot do this (a pipe)
  std::uint64_t FDone = 0;    // bytes on the disk and out of the cache
  std::uint64_t FStarted = 0; // bytes whose writing has been started
};
