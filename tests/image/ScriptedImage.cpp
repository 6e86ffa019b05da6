#include "ScriptedImage.h"

#include "udf/UdfError.h"

#include <algorithm>

namespace {

class TScriptedStream : public IImageStream {
public:
  explicit TScriptedStream(std::shared_ptr<TImageScript> AScript) : FScript(std::move(AScript)) {}
  std::int64_t Size() const override { return FScript->StreamSize; }
  std::size_t Read(void *ABuffer, std::size_t ACount) override
  {
    const std::int64_t end = FScript->StreamEndsAt >= 0 ? FScript->StreamEndsAt : FScript->StreamSize;
    if (FScript->OnRead)
      FScript->OnRead(FPosition);
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(end - FPosition, 0, ACount));
    auto *out = static_cast<std::uint8_t *>(ABuffer);
    for (std::size_t i = 0; i < count; ++i)
      out[i] = ScriptedByte(FPosition + static_cast<std::int64_t>(i));
    FPosition += static_cast<std::int64_t>(count);
    return count;
  }

private:
  std::shared_ptr<TImageScript> FScript;
  std::int64_t FPosition = 0;
};

class TScriptedImage : public IFileSystemImage, public IFsiDirectoryItem, public IFileSystemImageResult,
                       public std::enable_shared_from_this<TScriptedImage> {
public:
  explicit TScriptedImage(std::shared_ptr<TImageScript> AScript) : FScript(std::move(AScript)) {}

  void ChooseImageDefaultsForMediaType(TMediaType) override { Call("ChooseImageDefaultsForMediaType"); }
  void SetFileSystemsToCreate(unsigned) override { Call("SetFileSystemsToCreate"); }
  void SetVolumeName(const std::string &AName) override
  {
    Call("SetVolumeName");
    FScript->VolumeName = AName;
  }
  std::vector<int> UDFRevisionsSupported() const override
  {
    const_cast<TScriptedImage *>(this)->Call("UDFRevisionsSupported");
    return FScript->Revisions;
  }
  void SetUDFRevision(int ARevision) override
  {
    Call("SetUDFRevision");
    if (FScript->RejectRevision)
      throw EUdfError("revision rejected");
    FScript->RevisionSet = ARevision;
  }
  int UDFRevision() const override { return FScript->RevisionSet; }
  std::shared_ptr<IFsiDirectoryItem> Root() override
  {
    Call("Root");
    return shared_from_this();
  }
  void AddTree(const std::string &AFolder, bool AIncludeBase, const std::vector<std::string> &AExcluded) override
  {
    Call("AddTree");
    FScript->AddedTree = AFolder;
    FScript->IncludedBase = AIncludeBase;
    FScript->ExcludedPaths = AExcluded;
  }
  void SetLeftOutFileNames(std::function<bool(const std::string &AName)> AIsLeftOut) override
  {
    Call("SetLeftOutFileNames");
    FScript->LeftOutFileNames = std::move(AIsLeftOut);
  }
  std::shared_ptr<IFileSystemImageResult> CreateResultImage() override
  {
    Call("CreateResultImage");
    return shared_from_this();
  }
  std::shared_ptr<IImageStream> ImageStream() override
  {
    Call("ImageStream");
    return std::make_shared<TScriptedStream>(FScript);
  }
  std::vector<std::string> SkippedPaths() const override { return FScript->SkippedPaths; }
  void AddMissingFolders(const std::vector<std::string> &APaths) override
  {
    Call("AddMissingFolders");
    FScript->MissingFolders = APaths;
  }
  void SetExcludePatterns(const std::vector<std::string> &APatterns) override
  {
    Call("SetExcludePatterns");
    FScript->ExcludePatterns = APatterns;
  }
  std::vector<std::string> LeftOutPaths() const override { return FScript->LeftOutPaths; }
  void ShareInterleaved(const udf::TInterleaving &AInterleaving) override
  {
    Call("ShareInterleaved");
    FScript->SharedInterleavings.push_back(AInterleaving);
  }

private:
  void Call(const std::string &AName)
  {
    FScript->Calls.push_back(AName);
    if (FScript->OnCall)
      FScript->OnCall(AName);
    if (FScript->FailingCall == AName)
      throw EUdfError(AName + " failed");
  }

  std::shared_ptr<TImageScript> FScript;
};

} // namespace

std::shared_ptr<IFileSystemImage> MakeScriptedImage(std::shared_ptr<TImageScript> AScript)
{
  return std::make_shared<TScriptedImage>(std::move(AScript));
}
