#include "image/IsoBuilder.h"

#include "image/ImageCopier.h"

#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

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

  int Fd() const { return FFd; }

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

// File bodies go from their sources into the image inside the kernel where
// it can (TImageCopier), so no chunk buffer is needed; the chunks remain the
// unit of progress and of stopping.
void TIsoBuilder::CopyStreamToFile(IImageStream &AStream, std::int64_t ATotal, const std::string &AIsoFile)
{
  TImageFile file(AIsoFile);
  TImageCopier copier(AStream, file.Fd(), AIsoFile);
  std::int64_t remaining = ATotal;
  while (remaining > 0) {
    if (FAbort)
      throw EIsoBuilder("User abort 1");
    const std::int64_t length = std::min<std::int64_t>(remaining, ChunkSize);
    copier.Copy(static_cast<std::uint64_t>(length));
    remaining -= length;
    if (FOnProgress) {
      bool stop = false;
      FOnProgress(this, ATotal, ATotal - remaining, stop);
      if (stop)
        throw EIsoBuilder("User abort 2");
    }
  }
  file.Close();
}
