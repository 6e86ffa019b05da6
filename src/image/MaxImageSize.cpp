// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/MaxImageSize.h"

#include "image/DiscCapacity.h"
#include "image/IsoBuilderError.h"
#include "image/SizeText.h"

namespace {

// Enough to show where the room goes; a movie's streams are few and large.
constexpr std::size_t FilesNamed = 3;

} // namespace

std::string SizeLimitText(std::uint64_t AMaxSize)
{
  std::string text = SizeText(AMaxSize);
  if (const TDisc *disc = DiscOfCapacity(AMaxSize))
    text.insert(text.size() - 1, std::string(", ") + disc->Name);
  return text;
}

bool ExceedsMaxImageSize(const std::optional<std::uint64_t> &AMaxSize, std::int64_t ABytes)
{
  return AMaxSize && ABytes >= 0 && static_cast<std::uint64_t>(ABytes) > *AMaxSize;
}

void EnsureWithinMaxImageSize(const std::optional<std::uint64_t> &AMaxSize, std::uint64_t ASize,
                              const IFileSystemImage &AImage, const std::string &AFolder)
{
  if (!ExceedsMaxImageSize(AMaxSize, static_cast<std::int64_t>(ASize)))
    return;
  std::string message = "The image of '" + AFolder + "' would be " + SizeText(ASize) + ", " +
                        SizeText(ASize - *AMaxSize) + " more than the size limit of " + SizeLimitText(*AMaxSize) + ".";
  // The largest files, as many as leaving out would bring the image within
  // the limit (at most a few).
  std::string files;
  std::uint64_t freed = 0;
  for (const TImageFileSize &file : AImage.LargestFiles(FilesNamed)) {
    if (freed >= ASize - *AMaxSize)
      break;
    files += (files.empty() ? " Its largest files, which --exclude PATTERN can leave out: " : "; ") + file.Path +
             ", " + SizeText(file.Size);
    freed += file.Size;
  }
  throw EIsoBuilder(message + files);
}
