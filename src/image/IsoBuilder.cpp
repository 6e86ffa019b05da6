#include "image/IsoBuilder.h"

#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

constexpr std::size_t ChunkBytes = static_cast<std::size_t>(TIsoBuilder::ChunkSize);
constexpr std::size_t PieceBytes = 1024 * 1024;

std::string TypeName(const std::exception &AError)
{
  int status = 0;
  char *name = abi::__cxa_demangle(typeid(AError).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(AError).name();
  std::free(name);
  return result;
}

bool IsDirectory(const std::string &APath)
{
  struct stat info;
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingSeparator(const std::string &APath)
{
  if (APath.size() > 1 && APath.back() == '/')
    return APath.substr(0, APath.size() - 1);
  return APath;
}

// Everything up to and including the last separator; "" when there is none.
std::string FolderPart(const std::string &APath)
{
  const auto slash = APath.rfind('/');
  return slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
}

std::string ErrnoText(int AErrno)
{
  return std::strerror(AErrno);
}

class TImageFile {
public:
  // Always created anew: an existing file of that name is replaced.
  explicit TImageFile(const std::string &APath) : FPath(APath)
  {
    FFd = open(APath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FFd < 0)
      throw EIsoFileError("Cannot create image file '" + APath + "': " + ErrnoText(errno));
  }
  ~TImageFile()
  {
    if (FFd >= 0)
      close(FFd);
  }
  TImageFile(const TImageFile &) = delete;
  TImageFile &operator=(const TImageFile &) = delete;

  // A short write continues with the rest; one that stores nothing fails.
  void Write(const char *AData, std::size_t ACount)
  {
    while (ACount > 0) {
      const ssize_t written = write(FFd, AData, ACount);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        throw EIsoFileError("Cannot write image file '" + FPath + "': " +
                            (written < 0 ? ErrnoText(errno) : std::string("nothing was written")));
      AData += written;
      ACount -= static_cast<std::size_t>(written);
    }
  }

  void Close()
  {
    const int fd = FFd;
    FFd = -1;
    if (close(fd) != 0)
      throw EIsoFileError("Cannot write image file '" + FPath + "': " + ErrnoText(errno));
  }

private:
  std::string FPath;
  int FFd = -1;
};

// Fills the whole chunk; a stream that ends early is an error, never padding.
void ReadChunk(IImageStream &AStream, char *ABuffer, std::size_t ACount, std::int64_t APosition,
               std::int64_t ATotal)
{
  std::size_t done = 0;
  while (done < ACount) {
    const std::size_t got = AStream.Read(ABuffer + done, ACount - done);
    if (got == 0)
      throw EIsoBuilder("Image stream ended at byte " + std::to_string(APosition + done) + " of " +
                        std::to_string(ATotal));
    done += got;
  }
}

} // namespace

std::int64_t GetStreamSize(const IImageStream &AStream)
{
  return AStream.Size();
}

TIsoBuilder::TIsoBuilder(TFileSystemImageFactory AFactory) : FFactory(std::move(AFactory))
{
  if (!FFactory)
    FFactory = [] { return CreateUdfFileSystemImage(); };
}

TIsoBuilder::~TIsoBuilder() = default;

void TIsoBuilder::Abort()
{
  FAbort = true;
}

TProgressNotifyEvent TIsoBuilder::GetOnProgress() const
{
  return FOnProgress;
}

void TIsoBuilder::SetOnProgress(TProgressNotifyEvent AValue)
{
  FOnProgress = std::move(AValue);
}

void TIsoBuilder::SetUDFRevision(TUDFRevision AValue)
{
  FUDFRevision = AValue;
}

std::shared_ptr<IFileSystemImage> TIsoBuilder::CreateFileSystemImage()
{
  try {
    auto image = FFactory();
    if (!image)
      throw std::runtime_error("no image object could be created");
    return image;
  } catch (const std::exception &e) {
    throw std::runtime_error(TypeName(e) + "." + e.what());
  }
}

void TIsoBuilder::ApplyUDFRevision(IFileSystemImage &AImage)
{
  int revision = 0;
  if (FUDFRevision == TUDFRevision::udfMaximum) {
    for (int supported : AImage.UDFRevisionsSupported())
      if (supported > revision)
        revision = supported;
  } else {
    revision = UDFRevisionNumbers[static_cast<std::size_t>(FUDFRevision)];
  }
  try {
    AImage.SetUDFRevision(revision);
  } catch (...) {
    // A revision the service rejects leaves the one its defaults chose.
  }
}

void TIsoBuilder::Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName)
{
  if (!IsDirectory(AFolder))
    throw EIsoBuilder("Local folder " + AFolder + " not exist");
  const std::string isoFolder = FolderPart(AIsoFile);
  if (!isoFolder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(isoFolder, ignored);
    if (!IsDirectory(isoFolder))
      throw EIsoBuilder("Create ISO path " + AIsoFile + " error");
  }

  FFileSystem = CreateFileSystemImage();
  FAbort = false;
  FFileSystem->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  FFileSystem->SetFileSystemsToCreate(FsiFileSystemUDF);
  FFileSystem->SetVolumeName(AVolumeName);
  ApplyUDFRevision(*FFileSystem);
  FFileSystem->Root()->AddTree(WithoutTrailingSeparator(AFolder), false);
  const auto result = FFileSystem->CreateResultImage();
  const auto stream = result->ImageStream();
  const std::int64_t total = GetStreamSize(*stream);
  CopyStreamToFile(*stream, total, AIsoFile);
}

void TIsoBuilder::CopyStreamToFile(IImageStream &AStream, std::int64_t ATotal, const std::string &AIsoFile)
{
  TImageFile file(AIsoFile);
  const auto buffer = std::make_unique_for_overwrite<char[]>(ChunkBytes);
  std::int64_t remaining = ATotal;
  while (remaining > 0) {
    if (FAbort)
      throw EIsoBuilder("User abort 1");
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(remaining, ChunkSize));
    // The chunk moves through its buffer in 1 MiB pieces: the disk then reads
    // ahead and writes back while the other side works, which whole 64 MiB
    // reads and writes in turn would keep it from (half the speed, measured).
    for (std::size_t offset = 0; offset < length; offset += PieceBytes) {
      const std::size_t piece = std::min(PieceBytes, length - offset);
      ReadChunk(AStream, buffer.get() + offset, piece, ATotal - remaining + static_cast<std::int64_t>(offset), ATotal);
      file.Write(buffer.get() + offset, piece);
    }
    remaining -= static_cast<std::int64_t>(length);
    if (FOnProgress) {
      bool stop = false;
      FOnProgress(this, ATotal, ATotal - remaining, stop);
      if (stop)
        throw EIsoBuilder("User abort 2");
    }
  }
  file.Close();
}
