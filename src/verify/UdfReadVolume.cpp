// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/UdfReadVolume.h"

#include "verify/VerifyError.h"

#include <udfread/blockinput.h>
#include <udfread/udfread.h>

namespace {

constexpr int MaxDepth = 256;

} // namespace

struct TUdfReadVolume::TInput {
  udfread_block_input Base{}; // first member: libudfread hands back its address
  const TImageFile *Image = nullptr;
  // The pages just read are dropped once reading has moved past them by
  // this much, so the kernel's read-ahead is left alone.
  static constexpr std::uint64_t DropDistance = 16u << 20;
  std::uint64_t DroppedUpTo = 0;

  static int Read(udfread_block_input *AInput, uint32_t ALba, void *ABuffer, uint32_t ACount, int)
  {
    auto *self = reinterpret_cast<TInput *>(AInput);
    const std::uint64_t offset = std::uint64_t{ALba} * UDF_BLOCK_SIZE;
    std::size_t got = 0;
    try {
      got = ReadFully(self->Image->Fd(), offset, ABuffer, std::size_t{ACount} * UDF_BLOCK_SIZE,
                      "image '" + self->Image->Path() + "'");
    } catch (const EVerifyError &) {
      return -1;
    }
    const std::uint64_t end = offset + got;
    if (end > self->DroppedUpTo + DropDistance && end > DropDistance) {
      self->Image->DropCache(self->DroppedUpTo, end - DropDistance - self->DroppedUpTo);
      self->DroppedUpTo = end - DropDistance;
    } else if (end < self->DroppedUpTo) {
      self->DroppedUpTo = 0; // reading went back: start over from there
    }
    return static_cast<int>(got / UDF_BLOCK_SIZE);
  }

  static uint32_t Size(udfread_block_input *AInput)
  {
    const auto *self = reinterpret_cast<TInput *>(AInput);
    return static_cast<uint32_t>(std::min<std::uint64_t>(self->Image->Size() / UDF_BLOCK_SIZE, UINT32_MAX));
  }
};

TUdfReadVolume::TUdfReadVolume(const TImageFile &AImage) : FImage(AImage)
{
  FUdf = udfread_init();
  if (!FUdf)
    throw EVerifyError("libudfread could not be started");
  // The input is ours (no close callback): it lives as long as this object.
  FInput = std::make_unique<TInput>();
  FInput->Base.read = &TInput::Read;
  FInput->Base.size = &TInput::Size;
  FInput->Image = &AImage;
  if (udfread_open_input(FUdf, &FInput->Base) < 0) {
    udfread_close(FUdf);
    throw EVerifyError("libudfread cannot open image '" + AImage.Path() + "' as a UDF volume");
  }
}

TUdfReadVolume::~TUdfReadVolume()
{
  udfread_close(FUdf);
}

namespace {

struct TWalk {
  TUdfReadEntries Entries;
  std::uint64_t Limit = 0;
};

void WalkFolder(UDFDIR *ADir, const std::string &APrefix, int ADepth, TWalk &AWalk)
{
  if (ADepth > MaxDepth)
    throw EVerifyError("libudfread: folders nested deeper than " + std::to_string(MaxDepth) + " at '" + APrefix +
                       "' (a folder that contains itself?)");
  udfread_dirent entry{};
  while (udfread_readdir(ADir, &entry)) {
    const std::string name = entry.d_name ? entry.d_name : "";
    if (name == "." || name == "..")
      continue;
    const std::string path = APrefix.empty() ? name : APrefix + "/" + name;
    if (AWalk.Entries.size() >= AWalk.Limit)
      throw EVerifyError("libudfread lists more entries than the image has sectors (a folder that loops?)");
    if (entry.d_type == UDF_DT_DIR) {
      AWalk.Entries[path] = TUdfReadEntry{true, 0, 0};
      UDFDIR *sub = udfread_opendir_at(ADir, name.c_str());
      if (!sub)
        throw EVerifyError("libudfread cannot open folder '" + path + "' of the image");
      try {
        WalkFolder(sub, path, ADepth + 1, AWalk);
      } catch (...) {
        udfread_closedir(sub);
        throw;
      }
      udfread_closedir(sub);
    } else {
      UDFFILE *file = udfread_file_openat(ADir, name.c_str());
      if (!file)
        throw EVerifyError("libudfread cannot open file '" + path + "' of the image");
      const std::int64_t size = udfread_file_size(file);
      const std::uint32_t block = size > 0 ? udfread_file_lba(file, 0) : 0;
      udfread_file_close(file);
      AWalk.Entries[path] = TUdfReadEntry{false, size, block};
    }
  }
}

} // namespace

TUdfReadEntries TUdfReadVolume::Entries() const
{
  UDFDIR *root = udfread_opendir(FUdf, "/");
  if (!root)
    throw EVerifyError("libudfread cannot open the root folder of image '" + FImage.Path() + "'");
  TWalk walk;
  walk.Limit = FImage.Size() / UDF_BLOCK_SIZE + 1024;
  try {
    WalkFolder(root, "", 0, walk);
  } catch (...) {
    udfread_closedir(root);
    throw;
  }
  udfread_closedir(root);
  return std::move(walk.Entries);
}

TUdfReadVolume::TFile::TFile(const TUdfReadVolume &AVolume, const std::string &APath) : FPath(APath)
{
  const std::string absolute = "/" + APath;
  FFile = udfread_file_open(AVolume.FUdf, absolute.c_str());
  if (!FFile)
    throw EVerifyError("libudfread cannot open file '" + APath + "' of the image");
}

TUdfReadVolume::TFile::~TFile()
{
  udfread_file_close(FFile);
}

std::size_t TUdfReadVolume::TFile::Read(char *ABuffer, std::size_t ACount)
{
  const ssize_t got = udfread_file_read(FFile, ABuffer, ACount);
  if (got < 0)
    throw EVerifyError("libudfread cannot read file '" + FPath + "' of the image at byte " +
                       std::to_string(FPosition));
  FPosition += got;
  return static_cast<std::size_t>(got);
}
