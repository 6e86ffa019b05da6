// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageRecord.h"

#include "image/ExistingImage.h"
#include "udf/FileSystemImage.h"
#include "verify/UdfFields.h"
#include "udf/UniqueFd.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "OstrailImageRec" and a version byte, then the two digests.
constexpr char Magic[] = "OstrailImageRec";
constexpr std::size_t MagicSize = sizeof Magic - 1;
constexpr std::uint8_t Version = 1;
constexpr std::size_t MovieOffset = 16;
constexpr std::size_t OptionsOffset = MovieOffset + 32;
constexpr std::size_t RecordSize = OptionsOffset + 32;

constexpr off_t SectorSize = 2048;
constexpr off_t AnchorSector = 256;
constexpr std::uint16_t TagAnchor = 2;
constexpr std::uint16_t TagImplementationUse = 4;
constexpr std::uint16_t TagTerminating = 8;
// A volume descriptor sequence is 16 sectors at most (UDF 2.2.3).
constexpr std::uint32_t MaxSequenceSectors = 16;
constexpr std::size_t DescriptorSize = 512;
constexpr std::size_t ImplementationUseOffset = 384;

TRecordDigest Sha256(const QByteArray &AData)
{
  const QByteArray digest = QCryptographicHash::hash(AData, QCryptographicHash::Sha256);
  TRecordDigest result{};
  std::copy_n(reinterpret_cast<const std::uint8_t *>(digest.constData()), result.size(), result.begin());
  return result;
}

// AFolder's real path; the part that does not exist yet is appended as
// written, so a folder a build is about to make gives the key it will have.
std::filesystem::path RealFolder(const std::string &AFolder)
{
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(AFolder.empty() ? "." : AFolder, error);
  const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, error);
  return (error ? absolute : real).lexically_normal();
}

// ECMA-167 3/7.2: identifier, checksum, location, and the CRC over the
// length the tag gives.
bool SoundTag(const std::uint8_t *ADescriptor, std::uint16_t AIdentifier, std::uint32_t ALocation)
{
  return !udfcheck::TagProblem(ADescriptor, DescriptorSize, AIdentifier, ALocation);
}

TRecordDigest MovieKeyBetween(const std::filesystem::path &ARealMovieFolder,
                              const std::filesystem::path &ARealImageFolder)
{
  const std::filesystem::path relative = ARealMovieFolder.lexically_relative(ARealImageFolder);
  QByteArray text("movie\n");
  text.append(relative.native().data(), static_cast<qsizetype>(relative.native().size()));
  return Sha256(text);
}

} // namespace

TRecordDigest MovieKeyOf(const std::string &AMovieFolder, const std::string &AImageFolder)
{
  return MovieKeyBetween(RealFolder(AMovieFolder), RealFolder(AImageFolder));
}

std::string RealFolderPath(const std::string &AFolder)
{
  return RealFolder(AFolder).string();
}

TImageRecorder ImageRecorderIn(const std::string &ARealImageFolder)
{
  return [folder = std::filesystem::path(ARealImageFolder).lexically_normal()](const TImageRecordRequest &ARequest) {
    return EncodeImageRecord({MovieKeyBetween(RealFolder(ARequest.Folder), folder), OptionsDigestOf(ARequest)});
  };
}

TRecordDigest OptionsDigestOf(const TImageRecordRequest &ARequest)
{
  QByteArray text;
  const auto line = [&text](const char *AKey, const std::string &AValue) {
    text.append(AKey).append(' ').append(AValue.data(), static_cast<qsizetype>(AValue.size())).append('\n');
  };
  line("revision", std::to_string(ARequest.Revision));
  line("label", ARequest.VolumeName);
  std::vector<std::string> patterns = ARequest.ExcludePatterns;
  std::sort(patterns.begin(), patterns.end());
  for (const std::string &pattern : patterns)
    line("exclude", pattern);
  std::vector<std::string> folders = ARequest.StandardFolders;
  std::sort(folders.begin(), folders.end());
  for (const std::string &folder : folders)
    line("standard-folder", folder);
  line("share-ssif", ARequest.ShareInterleaved ? "1" : "0");
  return Sha256(text);
}

TImageRecord ImageRecordFor(const TImageRecordRequest &ARequest)
{
  return {MovieKeyOf(ARequest.Folder, ARequest.ImageFolder), OptionsDigestOf(ARequest)};
}

std::vector<std::uint8_t> ComposeImageRecord(const TImageRecordRequest &ARequest)
{
  return EncodeImageRecord(ImageRecordFor(ARequest));
}

std::vector<std::uint8_t> EncodeImageRecord(const TImageRecord &ARecord)
{
  std::vector<std::uint8_t> bytes(RecordSize, 0);
  std::memcpy(bytes.data(), Magic, MagicSize);
  bytes[MagicSize] = Version;
  std::copy(ARecord.Movie.begin(), ARecord.Movie.end(), bytes.begin() + MovieOffset);
  std::copy(ARecord.Options.begin(), ARecord.Options.end(), bytes.begin() + OptionsOffset);
  return bytes;
}

std::optional<TImageRecord> DecodeImageRecord(std::span<const std::uint8_t> ABytes)
{
  if (ABytes.size() < RecordSize || std::memcmp(ABytes.data(), Magic, MagicSize) != 0 || ABytes[MagicSize] != Version)
    return std::nullopt;
  TImageRecord record;
  std::copy_n(ABytes.begin() + MovieOffset, record.Movie.size(), record.Movie.begin());
  std::copy_n(ABytes.begin() + OptionsOffset, record.Options.size(), record.Options.begin());
  return record;
}

std::optional<TImageRecord> ReadImageRecord(const std::string &AImage)
{
  const TUniqueFd fd(open(AImage.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  std::uint8_t descriptor[DescriptorSize];
  if (!ReadExactlyAt(fd.Get(), AnchorSector * SectorSize, descriptor, sizeof descriptor) ||
      !SoundTag(descriptor, TagAnchor, AnchorSector))
    return std::nullopt;
  const std::uint32_t sectors = std::min(udfcheck::Get32(descriptor + 16) / static_cast<std::uint32_t>(SectorSize),
                                         MaxSequenceSectors);
  const std::uint32_t start = udfcheck::Get32(descriptor + 20);
  for (std::uint32_t i = 0; i < sectors; ++i) {
    const std::uint64_t sector = std::uint64_t{start} + i;
    if ((sector + 1) * SectorSize > static_cast<std::uint64_t>(info.st_size) ||
        !ReadExactlyAt(fd.Get(), static_cast<off_t>(sector * SectorSize), descriptor, sizeof descriptor))
      return std::nullopt;
    if (SoundTag(descriptor, TagTerminating, static_cast<std::uint32_t>(sector)))
      return std::nullopt;
    if (SoundTag(descriptor, TagImplementationUse, static_cast<std::uint32_t>(sector)) &&
        std::memcmp(descriptor + 21, "*UDF LV Info", 12) == 0)
      return DecodeImageRecord(std::span<const std::uint8_t>(descriptor + ImplementationUseOffset,
                                                             IFileSystemImage::ImplementationUseSize));
  }
  return std::nullopt;
}
