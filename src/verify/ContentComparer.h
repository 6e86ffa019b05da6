// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Compares the bodies of files as libudfread reads them from the image with
// their source files, byte for byte. The image and the sources are each read
// once, in disc order and large sequential pieces, on two threads at once,
// so the check runs at the speed of the slower disk; pages are dropped
// behind both reads, so it reads the disks rather than what the copy left
// in the page cache.

#include "verify/UdfReadVolume.h"
#include "verify/VerifyReport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TFileToCompare {
  std::string Path;       // in the image, below the root
  std::string SourcePath; // where the expected bytes are
  std::uint64_t Size = 0;
  std::uint32_t FirstBlock = 0;
};

// Total bytes to compare, bytes compared so far; set AStop to stop.
using TCompareProgress = std::function<void(std::int64_t ATotal, std::int64_t APosition, bool &AStop)>;

class TContentComparer {
public:
  static constexpr std::size_t ChunkSize = 8u << 20;

  TContentComparer(const TUdfReadVolume &AVolume, TVerifyReport &AReport) : FVolume(AVolume), FReport(AReport) {}

  // Every difference goes to the report: the file and its first differing
  // offset, a source that is shorter or longer than recorded. Throws
  // EVerifyStopped when the progress handler stops it.
  void Compare(std::vector<TFileToCompare> AFiles, const TCompareProgress &AOnProgress);

private:
  const TUdfReadVolume &FVolume;
  TVerifyReport &FReport;
};
