// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/IsoBuilder.h"

#include "image/CloneSharing.h"
#include "image/ExistingImage.h"
#include "image/FileSizeLimit.h"
#include "image/FreeSpace.h"
#include "image/ImageClaimName.h"
#include "image/ImageCopier.h"
#include "image/ImagePath.h"
#include "image/MaxImageSize.h"
#include "image/RenamePermission.h"
#include "image/SsifBackgroundProof.h"
#include "image/TemporaryImageFile.h"
#include "udf/Interleaving.h"
#include "udf/UdfError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <chrono>
#include <cxxabi.h>
#include <exception>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <typeinfo>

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

// A folder that is missing has the builder's own message; a path that is
// something else, or cannot be looked at, says what it is.
void EnsureSourceFolder(const std::string &AFolder)
{
  struct stat info;
  if (stat(AFolder.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw EIsoBuilder("Local folder " + AFolder + " not exist");
    throw EIsoBuilder("Local folder " + AFolder + " cannot be read: " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode))
    throw EIsoBuilder("Local folder " + AFolder + " is not a folder");
}

bool IsEmptyFile(const std::string &APath)
{
  struct stat info;
  return lstat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

std::string WithoutTrailingSeparator(const std::string &APath)
{
  if (APath.size() > 1 && APath.back() == '/')
    return APath.substr(0, APath.size() - 1);
  return APath;
}

// The folder a file lies in, as a message shows it.
std::string ContainingFolder(const std::string &AFile)
{
  std::string folder = FolderPart(AFile);
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder.empty() ? std::string(".") : folder;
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

void TIsoBuilder::SetExcludedPaths(std::vector<std::string> APaths)
{
  FExcludedPaths = std::move(APaths);
}

void TIsoBuilder::SetImageCheck(TImageCheck AValue)
{
  FImageCheck = std::move(AValue);
}

void TIsoBuilder::SetOnCheckProgress(TProgressNotifyEvent AValue)
{
  FOnCheckProgress = std::move(AValue);
}

void TIsoBuilder::SetOnSkippedFiles(TSkippedFilesEvent AValue)
{
  FOnSkippedFiles = std::move(AValue);
}

void TIsoBuilder::SetOnStopCheck(TStopCheckEvent AValue)
{
  FOnStopCheck = std::move(AValue);
}

// Makes a claim the Build's own for as long as it lives, and notes, when
// the Build ends by an exception, whether another worker had taken it over.
class TIsoBuilder::TActiveClaim {
public:
  TActiveClaim(TIsoBuilder &ABuilder, const IImageClaim *AClaim)
      : FBuilder(ABuilder), FClaim(AClaim), FExceptions(std::uncaught_exceptions())
  {
    FBuilder.FClaim = FClaim;
    FBuilder.FClaimLoss.reset();
  }
  ~TActiveClaim()
  {
    FBuilder.FClaim = nullptr;
    if (FClaim != nullptr && std::uncaught_exceptions() > FExceptions)
      FBuilder.FClaimLoss = FClaim->Loss();
  }
  TActiveClaim(const TActiveClaim &) = delete;
  TActiveClaim &operator=(const TActiveClaim &) = delete;

private:
  TIsoBuilder &FBuilder;
  const IImageClaim *FClaim;
  int FExceptions;
};

bool TIsoBuilder::StopAsked() const
{
  return FAbort || (FOnStopCheck && FOnStopCheck());
}

// A worker that took the claim over removed this build's files: what failed
// then (a read, the check) is no fault to report. Its image counts as this
// movie's only when it holds this movie: the taker may have been given
// this name for another.
void TIsoBuilder::ThrowIfClaimLost() const
{
  if (!FClaimLoss || StopAsked())
    return;
  if (!FClaimLoss->ImageStands)
    throw EIsoBuilderSkipped("taken over by " + FClaimLoss->Taker);
  if (FClaimRequest)
    if (const TImageOwnerAnswer owner = OwnerOf(*FClaimRequest); owner.Kind != TImageOwnerKind::ThisMovie)
      throw EIsoBuilder("'" + FClaimRequest->Image + "' was finished by " + FClaimLoss->Taker +
                        ", which took this worker's claim over, and does not hold '" + FClaimRequest->Folder + "' (" +
                        owner.Why + "): it is left as it is; run again: the next run gives this movie a free name");
  throw EIsoBuilderUpToDate("finished by " + FClaimLoss->Taker);
}

void TIsoBuilder::CheckStop() const
{
  if (StopAsked())
    throw EIsoBuilderStopped("User abort 1");
  // The image is another worker's now: this build ends as soon as it knows.
  if (FClaim != nullptr && FClaim->LossNoticed())
    FClaim->EnsureStillHeld();
  if (FSsifProof)
    FSsifProof->ThrowIfFailed();
}

void TIsoBuilder::SetExcludePatterns(std::vector<std::string> APatterns)
{
  FExcludePatterns = std::move(APatterns);
}

void TIsoBuilder::SetStandardFolders(std::vector<std::string> ARelativePaths)
{
  FStandardFolders = std::move(ARelativePaths);
}

void TIsoBuilder::SetOnLeftOutFiles(TSkippedFilesEvent AValue)
{
  FOnLeftOutFiles = std::move(AValue);
}

void TIsoBuilder::SetShareInterleaved(bool AValue)
{
  FShareInterleaved = AValue;
}

void TIsoBuilder::SetOnSsifSharing(TSsifSharingEvent AValue)
{
  FOnSsifSharing = std::move(AValue);
}

// The tables, sizes and first bytes pick what to share before the layout;
// the byte-for-byte proofs run while the image is written (FSsifProof).
// What the exclude patterns left out of the image is no stream to share,
// and a .ssif refused by an earlier start is stored in full.
void TIsoBuilder::ShareInterleavedStreams(const std::string &AFolder, TSsifProof AProof, bool AProveDuringCopy)
{
  const std::string folder = WithoutTrailingSeparator(AFolder);
  const std::string prefix = folder + "/";
  std::set<std::string> leftOut;
  for (const std::string &path : FFileSystem->LeftOutPaths())
    if (path.rfind(prefix, 0) == 0)
      leftOut.insert(path.substr(prefix.size()));
  for (const TUnsharedSsif &refused : FRefusedSsif)
    leftOut.insert(refused.Interleaved);
  TSsifSharing sharing = FindSharedSsif(
      folder, [&leftOut](const std::string &ARelative) { return leftOut.contains(ARelative); },
      [this] { CheckStop(); }, AProof);
  sharing.Unshared.insert(sharing.Unshared.end(), FRefusedSsif.begin(), FRefusedSsif.end());
  // A file that changed since the scan fails the writer's own check: such
  // a .ssif is stored in full, as any other that cannot be shared.
  std::vector<TSharedSsif> shared;
  for (TSharedSsif &candidate : sharing.Shared) {
    udf::TInterleaving interleaving{candidate.Interleaved, candidate.Streams, {}};
    for (const TSsifPiece &piece : candidate.Pieces)
      interleaving.Pieces.push_back({piece.Stream, piece.Offset, piece.Length});
    try {
      FFileSystem->ShareInterleaved(interleaving);
      shared.push_back(std::move(candidate));
    } catch (const EUdfError &e) {
      sharing.Unshared.push_back({candidate.Interleaved, e.what()});
    }
  }
  sharing.Shared = std::move(shared);
  if (!sharing.Shared.empty() && AProveDuringCopy)
    FSsifProof = std::make_unique<TSsifBackgroundProof>(folder, sharing.Shared);
  FSsifSharing = std::move(sharing);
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

// A .ssif whose proof fails while its image is written is stored in full
// in a new start; each start stores one more .ssif in full, so it ends.
void TIsoBuilder::Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName)
{
  FRefusedSsif.clear();
  // Cleared once: a stop that comes as a proof fails must not be lost in
  // the new start.
  FAbort = false;
  for (;;) {
    try {
      BuildOnce(AFolder, AIsoFile, AVolumeName);
      FSsifProof.reset();
      break;
    } catch (const ESsifProofFailed &e) {
      FSsifProof.reset();
      ThrowIfClaimLost();
      FRefusedSsif.push_back(e.Unshared());
    } catch (...) {
      // No proof outlives its build.
      FSsifProof.reset();
      ThrowIfClaimLost();
      throw;
    }
  }
  if (FOnSsifSharing && !(FSsifSharing.Shared.empty() && FSsifSharing.Unshared.empty()))
    FOnSsifSharing(FSsifSharing);
}

void TIsoBuilder::BuildOnce(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName)
{
  FSsifProof.reset();
  FSsifSharing = {};
  FClaimLoss.reset();
  FClaimRequest.reset();
  EnsureImagePathNamesAFile(AIsoFile);
  EnsureSourceFolder(AFolder);
  // A link another user planted on the way is refused before a folder is
  // made through it.
  FollowImageLinks(AIsoFile);
  const std::string isoFolder = FolderPart(AIsoFile);
  std::string createdFolder;
  if (!isoFolder.empty()) {
    createdFolder = OutermostMissingFolder(isoFolder);
    std::error_code error;
    std::filesystem::create_directories(isoFolder, error);
    if (!IsDirectory(isoFolder)) {
      // "File exists" would say little: a file stands where a folder must be.
      if (!error || error == std::errc::file_exists)
        error = std::make_error_code(std::errc::not_a_directory);
      throw EIsoBuilder("Create ISO path " + AIsoFile + " error: " + error.message());
    }
  }
  const std::string isoFile = FollowImageLinks(AIsoFile);
  if (FLinksStayInFolder)
    EnsureLinkStaysInFolder(AIsoFile, isoFile);
  // The new image replaces an earlier image or nothing; anything else at its
  // path (a movie's own file above all) is refused before any work is done.
  EnsureImagePathReplaceable(isoFile);
  EnsureImageReplacesNoFileOf(AFolder, AIsoFile, isoFile);

  // Before any work: another worker may be at this image already, and
  // from here on the image is this worker's until the claim goes.
  const std::unique_ptr<IImageClaim> claim = ClaimImage(isoFile, AIsoFile, AFolder);
  if (claim)
    if (const auto gone = claim->TakenOverFrom())
      Note("took over the claim on '" + AIsoFile + "' of " + *gone + ", which is gone");
  const TActiveClaim active(*this, claim.get());
  PrepareFileSystem(AVolumeName, AFolder, ContainingFolder(AIsoFile));
  // An image path inside the folder must not put the earlier image, nor the
  // output folder made just now, nor what an interrupted run left, into the
  // new image. An empty file at the image path is no image: should it be a
  // movie's file under another name (a hard link), it stays in the image.
  std::vector<std::string> excluded = FExcludedPaths;
  if (!IsEmptyFile(isoFile))
    excluded.push_back(isoFile);
  if (!createdFolder.empty())
    excluded.push_back(createdFolder);
  const TImageCheckRequest existing{isoFile,          isoFile,     AFolder,     excluded,
                                    FExcludePatterns, FStandardFolders, AVolumeName, FRecord};
  FClaimRequest = existing;
  EnsureNoOtherMovieSinceWait(existing);
  EnsureNotBuiltSinceRunStart(existing);
  EnsureNoOtherMoviesImageReplaced(existing);
  if (FSkipExisting && HoldsDiscImage(isoFile))
    KeepExistingImage(existing);
  ScanFolder(AFolder, excluded);
  if (FShareInterleaved)
    ShareInterleavedStreams(AFolder, FProveSsifDuringCopy ? TSsifProof::Probe : TSsifProof::Full,
                            FProveSsifDuringCopy);
  const auto result = FFileSystem->CreateResultImage();
  const auto stream = result->ImageStream();
  const std::int64_t total = GetStreamSize(*stream);
  const std::string folder = ContainingFolder(isoFile);
  EnsureImageSizeFits(folder, AIsoFile, static_cast<std::uint64_t>(total));
  EnsureWithinMaxImageSize(FMaxImageSize, static_cast<std::uint64_t>(total), *FFileSystem, AFolder);
  EnsureFreeSpace(folder, AIsoFile, SpaceNeeded(*stream, total, folder));
  CopyStreamToFile(*stream, total, isoFile,
                   TImageCheckRequest{{}, isoFile, AFolder, excluded, FExcludePatterns, FStandardFolders, AVolumeName,
                                      FRecord},
                   claim.get());
}

void TIsoBuilder::PrepareFileSystem(const std::string &AVolumeName, const std::string &AFolder,
                                    const std::string &AImageFolder)
{
  FFileSystem = CreateFileSystemImage();
  CheckStop();
  FFileSystem->ChooseImageDefaultsForMediaType(TMediaType::Disk);
  FFileSystem->SetFileSystemsToCreate(FsiFileSystemUDF);
  FFileSystem->SetVolumeName(AVolumeName);
  ApplyUDFRevision(*FFileSystem);
  FRecord = RecordFor(AFolder, AImageFolder, AVolumeName);
  if (!FRecord.empty())
    FFileSystem->SetImplementationUse(FRecord);
}

// The revision is the one the image object took, so that "max" records
// what it gave.
std::vector<std::uint8_t> TIsoBuilder::RecordFor(const std::string &AFolder, const std::string &AImageFolder,
                                                 const std::string &AVolumeName) const
{
  if (!FImageRecorder)
    return {};
  return FImageRecorder(TImageRecordRequest{WithoutTrailingSeparator(AFolder), AImageFolder, AVolumeName,
                                            FFileSystem->UDFRevision(), FExcludePatterns, FStandardFolders,
                                            FShareInterleaved});
}

void TIsoBuilder::ScanFolder(const std::string &AFolder, const std::vector<std::string> &AExcluded)
{
  FFileSystem->SetLeftOutFileNames(IsImageWorkFileName);
  if (!FExcludePatterns.empty())
    FFileSystem->SetExcludePatterns(FExcludePatterns);
  FFileSystem->Root()->AddTree(WithoutTrailingSeparator(AFolder), false, AExcluded);
  if (!FStandardFolders.empty())
    FFileSystem->Root()->AddMissingFolders(FStandardFolders);
  CheckStop();
  if (FOnSkippedFiles) {
    const std::vector<std::string> skipped = FFileSystem->SkippedPaths();
    if (!skipped.empty())
      FOnSkippedFiles(skipped);
  }
  if (FOnLeftOutFiles && !FExcludePatterns.empty()) {
    const std::vector<std::string> leftOut = FFileSystem->LeftOutPaths();
    if (!leftOut.empty())
      FOnLeftOutFiles(leftOut);
  }
}

TImagePlan TIsoBuilder::Plan(const std::string &AFolder, const std::string &AVolumeName,
                             const std::vector<TUnsharedSsif> &ARefusedSsif, const std::string &AImageFolder)
{
  FAbort = false;
  FSsifProof.reset();
  FSsifSharing = {};
  FRefusedSsif = ARefusedSsif;
  EnsureSourceFolder(AFolder);
  PrepareFileSystem(AVolumeName, AFolder, AImageFolder);
  ScanFolder(AFolder, FExcludedPaths);
  if (FShareInterleaved)
    ShareInterleavedStreams(AFolder, TSsifProof::Probe, false);
  const auto result = FFileSystem->CreateResultImage();
  const auto stream = result->ImageStream();
  EnsureWithinMaxImageSize(FMaxImageSize, static_cast<std::uint64_t>(GetStreamSize(*stream)), *FFileSystem, AFolder);
  return {stream, FSsifSharing};
}

// Throws EIsoBuilderSkipped when the image at ARequest.Image can stay;
// returns, with a note, when it is to be built again.
void TIsoBuilder::KeepExistingImage(const TImageCheckRequest &ARequest)
{
  if (const auto difference = ImageDifference(ARequest)) {
    Note("'" + ARequest.Image + "' does not hold '" + ARequest.Folder + "' as it is now (" + *difference +
         "): building it again");
    return;
  }
  if (!FImageCheck)
    throw EIsoBuilderUpToDate("the image exists and is up to date");
  try {
    RunImageCheck(ARequest);
  } catch (const EIsoBuilderStopped &) {
    throw;
  } catch (const std::exception &AError) {
    Note("'" + ARequest.Image + "' failed its check (" + AError.what() + "): building it again");
    return;
  }
  throw EIsoBuilderUpToDate("the image exists and passed its check");
}

// Under the claim, so that no other worker finishes the image between this
// look and the build.
void TIsoBuilder::EnsureNotBuiltSinceRunStart(const TImageCheckRequest &ARequest) const
{
  if (!FRunStartImage.Tracked || !HoldsDiscImage(ARequest.Image))
    return;
  struct stat info;
  if (stat(ARequest.Image.c_str(), &info) != 0)
    return;
  if (FRunStartImage.Existed && info.st_dev == FRunStartImage.Device && info.st_ino == FRunStartImage.Inode)
    return;
  // A worker that saw another library may have given this name to another
  // movie; its image is never replaced by this one.
  const TImageOwnerAnswer owner = OwnerOf(ARequest);
  if (owner.Kind != TImageOwnerKind::ThisMovie)
    throw EIsoBuilder("'" + ARequest.Image + "' was written by another worker during this run and does not hold '" +
                      ARequest.Folder + "' (" + owner.Why + "): it is left as it is");
  throw EIsoBuilderUpToDate("finished by another worker during this run");
}

// A live worker builds another movie under this image's name (workers
// handed different libraries can give one name to two movies): skipping
// would leave this movie in no image, building beside it would replace its
// image. This Build waits for that worker to end, then looks at what it left
// (EnsureNoOtherMovieSinceWait); the name stays the one the run gave.
std::unique_ptr<IImageClaim> TIsoBuilder::ClaimImage(const std::string &AIsoFile, const std::string &AShownPath,
                                                     const std::string &AFolder)
{
  FWaitedFor.reset();
  FWaitedForBusy = false;
  for (;;) {
    try {
      if (!FImageClaimer)
        return nullptr;
      return FImageClaimer(AIsoFile, FClaimTimeout, AFolder);
    } catch (const EIsoBuilderBusy &) {
      throw;
    } catch (const EIsoBuilderSkipped &ABusy) {
      // A live worker builds this very movie.
      if (!FWaitForBusy)
        throw EIsoBuilderBusy(ABusy.what());
      if (!FWaitedForBusy)
        Note("'" + AShownPath + "' is " + ABusy.what() + ": waiting for it to end");
      FWaitedForBusy = true;
    } catch (const EImageClaimedForAnotherMovie &AHeld) {
      if (!FWaitedFor) {
        FWaitedFor.emplace();
        struct stat info;
        if (stat(AIsoFile.c_str(), &info) == 0) {
          FWaitedFor->ImageExisted = true;
          FWaitedFor->Device = info.st_dev;
          FWaitedFor->Inode = info.st_ino;
        }
      }
      // A claim its creator is still writing is told of once it says who.
      if (AHeld.Holder()) {
        if (!FWaitedFor->Holder)
          Note("'" + AShownPath + "' is " + AHeld.what() + ": waiting for it to end");
        FWaitedFor->Holder = AHeld.Holder();
        FWaitedFor->Movie = AHeld.Movie();
      }
    }
    for (int look = 0; look < 10; ++look) {
      if (StopAsked())
        throw EIsoBuilderStopped("User abort 1");
      if (FStopWaiting)
        throw EIsoBuilderStopped("User abort 2");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// After a wait for another movie's claim: the image its worker finished is
// never replaced by this movie, and counts as this movie's only when it
// holds it.
void TIsoBuilder::EnsureNoOtherMovieSinceWait(const TImageCheckRequest &ARequest) const
{
  if (!FWaitedFor || !HoldsDiscImage(ARequest.Image))
    return;
  struct stat info;
  if (stat(ARequest.Image.c_str(), &info) != 0)
    return;
  if (FWaitedFor->ImageExisted && info.st_dev == FWaitedFor->Device && info.st_ino == FWaitedFor->Inode)
    return;
  const std::string holder = FWaitedFor->Holder.value_or("another worker");
  if (const TImageOwnerAnswer owner = OwnerOf(ARequest); owner.Kind != TImageOwnerKind::ThisMovie) {
    const std::string movie = FWaitedFor->Movie ? "'" + *FWaitedFor->Movie + "'" : std::string("another movie");
    throw EIsoBuilder("'" + ARequest.Image + "' holds " + movie + ", which " + holder +
                      " built under this name while this worker waited for it, not '" + ARequest.Folder + "' (" +
                      owner.Why + "): it is left as it is; run again: the next run gives this movie a free name");
  }
  throw EIsoBuilderUpToDate("finished by " + holder);
}

TImageOwnerAnswer TIsoBuilder::OwnerOf(const TImageCheckRequest &ARequest) const
{
  if (FImageOwner)
    return FImageOwner(ARequest);
  if (const auto difference = ImageDifference(ARequest))
    return {TImageOwnerKind::Unproven, *difference};
  return {TImageOwnerKind::ThisMovie, {}};
}

// An image whose record names another movie stays, whoever asks for its
// path: a movie's image is replaced only by an image of that movie.
void TIsoBuilder::EnsureNoOtherMoviesImageReplaced(const TImageCheckRequest &ARequest) const
{
  if (!FOwnImagesOnly || !FImageOwner || !HoldsDiscImage(ARequest.Image))
    return;
  const TImageOwnerAnswer owner = FImageOwner(ARequest);
  if (owner.Kind == TImageOwnerKind::AnotherMovie)
    throw EIsoBuilder("'" + ARequest.Image + "' is the image of another movie than '" + ARequest.Folder + "' (" +
                      owner.Why + "): it is left as it is; give this movie's image another name");
}

// Followed (to ATarget), the link must lead to a file of the very folder it
// stands in.
void TIsoBuilder::EnsureLinkStaysInFolder(const std::string &AIsoFile, const std::string &ATarget) const
{
  const std::string &target = ATarget;
  if (target == AIsoFile)
    return;
  std::error_code error;
  const auto here = std::filesystem::canonical(ContainingFolder(AIsoFile), error);
  const auto there = error ? std::filesystem::path() : std::filesystem::weakly_canonical(ContainingFolder(target), error);
  if (!error && here == there)
    return;
  throw EIsoFileError("Cannot create image file '" + AIsoFile + "': it is a link to '" + target +
                      "', out of the folder the images go to; nothing is written through it, and it is left as it is");
}

std::optional<std::string> TIsoBuilder::ImageDifference(const TImageCheckRequest &ARequest) const
{
  if (!FImageMatch)
    return std::string("no way to read which folder it holds");
  return FImageMatch(ARequest);
}

void TIsoBuilder::Note(const std::string &AText) const
{
  if (FOnNote)
    FOnNote(AText);
}

// The new image is written beside the earlier one, which goes only when the
// new one is complete, so the whole image needs room, except the bytes the
// copy will share with the source files by cloning them.
std::uint64_t TIsoBuilder::SpaceNeeded(const IImageStream &AStream, std::int64_t ATotal, const std::string &AFolder)
{
  return static_cast<std::uint64_t>(ATotal - EstimateSharedByCloning(AStream, AFolder));
}

void TIsoBuilder::RunImageCheck(const TImageCheckRequest &ARequest)
{
  bool stopped = false;
  const TImageCheckProgress progress = [this, &stopped](std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    if (FOnCheckProgress)
      FOnCheckProgress(this, ATotal, APosition, AStop);
    AStop = AStop || FAbort || (FClaim != nullptr && FClaim->LossNoticed());
    stopped = stopped || AStop;
  };
  try {
    FImageCheck(ARequest, progress);
  } catch (...) {
    if (stopped)
      throw EIsoBuilderStopped("User abort 2");
    throw;
  }
  if (stopped || FAbort)
    throw EIsoBuilderStopped("User abort 2");
}

// File bodies go from their sources into the image inside the kernel where
// it can (TImageCopier), so no chunk buffer is needed; the chunks remain the
// unit of progress and of stopping.
void TIsoBuilder::CopyStreamToFile(IImageStream &AStream, std::int64_t ATotal, const std::string &AIsoFile,
                                   const TImageCheckRequest &ACheck, IImageClaim *AClaim)
{
  TTemporaryImageFile file(AIsoFile);
  if (AClaim != nullptr)
    AClaim->NameTemporaryImage(NameOf(file.Path()));
  EnsureRenameAllowed(AIsoFile);
  TImageCopier copier(AStream, file.Fd(), AIsoFile);
  std::int64_t remaining = ATotal;
  while (remaining > 0) {
    const std::int64_t length = std::min<std::int64_t>(remaining, ChunkSize);
    CopyChunk(copier, length);
    remaining -= length;
    if (FOnProgress) {
      bool stop = false;
      FOnProgress(this, ATotal, ATotal - remaining, stop);
      if (stop)
        throw EIsoBuilderStopped("User abort 2");
    }
  }
  // A stop that came during the last chunk still keeps the new image from
  // replacing the earlier one.
  CheckStop();
  // Nor is an image that shares a .ssif done before the .ssif is proven.
  if (FSsifProof)
    FSsifProof->Wait([this] { CheckStop(); });
  if (FImageCheck) {
    // Checked as it is on the disk, not as it sits in the page cache.
    file.Flush();
    TImageCheckRequest request = ACheck;
    request.Image = file.Path();
    request.ExcludedPaths.push_back(file.Path());
    RunImageCheck(request);
    // The check takes its time too.
    CheckStop();
  }
  // The copy takes its time: what stands at the image path now must still
  // be an earlier image before the new one takes its place.
  EnsureImagePathReplaceable(AIsoFile);
  if (AClaim != nullptr)
    AClaim->EnsureStillHeld();
  file.Commit();
}

void TIsoBuilder::CopyChunk(TImageCopier &ACopier, std::int64_t ALength)
{
  while (ALength > 0) {
    CheckStop();
    const std::int64_t piece = std::min(ALength, StopCheckSize);
    ACopier.Copy(static_cast<std::uint64_t>(piece));
    ALength -= piece;
  }
}
