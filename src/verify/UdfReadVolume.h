// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An image as libudfread, the UDF reader of Blu-ray players on Linux, reads
// it: the tree, the sizes and the bytes the verification compares come
// from here. libudfread reads through our block input, so the pages read
// are dropped behind it and the check reads the disk, not the page cache.

#include "verify/ImageFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct udfread;
struct udfread_file;

struct TUdfReadEntry {
  bool IsDirectory = false;
  std::int64_t Size = 0;
  std::uint32_t FirstBlock = 0; // where the body starts, for reading in disc order
};

// Keyed by the path below the root, '/'-separated, no leading '/'.
using TUdfReadEntries = std::map<std::string, TUdfReadEntry>;

class TUdfReadVolume {
public:
  // Throws EVerifyError when libudfread cannot open the image as UDF.
  explicit TUdfReadVolume(const TImageFile &AImage);
  ~TUdfReadVolume();
  TUdfReadVolume(const TUdfReadVolume &) = delete;
  TUdfReadVolume &operator=(const TUdfReadVolume &) = delete;

  // Throws EVerifyError when a folder or file cannot be opened, or the tree
  // holds more entries than the image has sectors (a folder that loops).
  TUdfReadEntries Entries() const;

  class TFile {
  public:
    TFile(const TUdfReadVolume &AVolume, const std::string &APath); // throws EVerifyError
    ~TFile();
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;
    // Up to ACount bytes; 0 at the end. Throws EVerifyError on a read error.
    std::size_t Read(char *ABuffer, std::size_t ACount);

  private:
    udfread_file *FFile = nullptr;
    std::string FPath;
    std::int64_t FPosition = 0;
  };

private:
  struct TInput;
  const TImageFile &FImage;
  std::unique_ptr<TInput> FInput;
  udfread *FUdf = nullptr;
};
