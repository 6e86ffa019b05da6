// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One folder -> one image file. The builder drives the image service
// (src/udf) and copies its stream into the image file in 64 MiB chunks,
// reporting progress after every chunk; the progress handler can stop it.
// The image is written under a temporary name and replaces an earlier image
// only once it is complete and on the disk; a failed or stopped build leaves
// no new file and the earlier image as it was.

#include "image/ImageClaim.h"
#include "image/IsoBuilderError.h"
#include "image/SsifSharing.h"
#include "udf/FileSystemImage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class IIsoBuilder;
class TImageCopier;
class TSsifBackgroundProof;

// Sender, total image size, bytes written so far (the chunk just written
// included), and a stop flag that is false on entry: set it to stop the build.
using TProgressNotifyEvent =
    std::function<void(IIsoBuilder *Sender, std::int64_t ATotalSize, std::int64_t APosition, bool &AStop)>;

// What a check of the finished image is handed: the image complete and on
// the disk under its temporary name, the name it is to take, and the folder
// with the paths the build left out of it.
struct TImageCheckRequest {
  std::string Image;
  std::string FinalPath;
  std::string Folder;
  std::vector<std::string> ExcludedPaths;
  // What the build left out by pattern and added as folders its source lacks.
  std::vector<std::string> ExcludePatterns;
  std::vector<std::string> StandardFolders;
  // The label the build gave the image.
  std::string VolumeName;
  // What the build records in the image of its movie and options
  // (TImageRecorder); empty when it records nothing.
  std::vector<std::uint8_t> Record;
};

// Total and done of the check's own work; set AStop to stop it.
using TImageCheckProgress = std::function<void(std::int64_t ATotal, std::int64_t APosition, bool &AStop)>;
// Throws, with a message naming what is wrong, to fail the build; the image
// then never takes its name.
using TImageCheck = std::function<void(const TImageCheckRequest &ARequest, const TImageCheckProgress &AProgress)>;

// Whether the image ARequest.Image holds ARequest.Folder as a build with
// the request's options would write it now (its tree of names, sizes and
// times; no file data): none when it does, else the first difference.
using TImageMatch = std::function<std::optional<std::string>(const TImageCheckRequest &ARequest)>;

// What a Build knows of the image it makes, for a record of the movie it
// is made from and of the options that shape its bytes.
struct TImageRecordRequest {
  std::string Folder;
  std::string ImageFolder; // where the image takes its name
  std::string VolumeName;
  int Revision = 0;
  std::vector<std::string> ExcludePatterns;
  std::vector<std::string> StandardFolders;
  bool ShareInterleaved = true;
};
// The record's bytes (at most IFileSystemImage::ImplementationUseSize),
// written where every reader passes over them; composed by the front-end's
// side, which knows what a movie is (src/catalog).
using TImageRecorder = std::function<std::vector<std::uint8_t>(const TImageRecordRequest &ARequest)>;

// Whose image stands at ARequest.Image, as far as it can be told without
// reading file data: ARequest.Folder's movie's (by its record, or for an
// image without one, by its tree), provably another movie's (its record
// names another), or not proven either way.
enum class TImageOwnerKind : std::uint8_t { ThisMovie, AnotherMovie, Unproven };
struct TImageOwnerAnswer {
  TImageOwnerKind Kind = TImageOwnerKind::Unproven;
  std::string Why; // for the two others: why not this movie's
};
using TImageOwner = std::function<TImageOwnerAnswer(const TImageCheckRequest &ARequest)>;

// What stood at an image's path when the run that builds it began: a
// file's device and inode (an image is replaced by a new file, never
// rewritten), or nothing.
struct TRunStartImage {
  bool Tracked = false; // false: any image at the path may be replaced
  bool Existed = false;
  dev_t Device = 0;
  ino_t Inode = 0;
};

enum class TUDFRevision : std::uint8_t {
  udfDefault,
  udfMaximum,
  udfRev102,
  udfRev150,
  udfRev200,
  udfRev201,
  udfRev250,
};

// Revision number handed to the image service for each member; udfMaximum
// has no fixed number (0 here): it is asked of the service in every Build.
constexpr int UDFRevisionNumbers[] = {0x102, 0, 0x102, 0x150, 0x200, 0x201, 0x250};

class IIsoBuilder {
public:
  virtual ~IIsoBuilder() = default;
  virtual void Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName) = 0;
  virtual void Abort() = 0;
  virtual TProgressNotifyEvent GetOnProgress() const = 0;
  virtual void SetOnProgress(TProgressNotifyEvent AValue) = 0;
  virtual void SetUDFRevision(TUDFRevision AValue) = 0;
  // Files and folders that no image may contain (the images of a batch and
  // the output folder it created), matched by device and inode when a Build
  // scans its folder. The image file's own path is always left out.
  virtual void SetExcludedPaths(std::vector<std::string> APaths) = 0;
  // Patterns of what each Build leaves out of its image (udf/PathPatterns.h),
  // matched against paths relative to its folder; none by default.
  virtual void SetExcludePatterns(std::vector<std::string> APatterns) { (void)APatterns; }
  // Folders ('/'-separated, relative to the folder) every image must hold:
  // those its folder lacks are added to the image alone, empty, with the
  // folder's times. None by default.
  virtual void SetStandardFolders(std::vector<std::string> ARelativePaths) { (void)ARelativePaths; }
  // Run on every image after it is flushed and before it takes its name;
  // empty: none. Its progress goes to the check progress handler, which
  // can stop it as the progress handler stops the build.
  virtual void SetImageCheck(TImageCheck AValue) = 0;
  virtual void SetOnCheckProgress(TProgressNotifyEvent AValue) = 0;
  // How long a claim on an image (image/ImageClaim.h) may go without a
  // heartbeat before another worker takes it over.
  virtual void SetClaimTimeout(std::int64_t ASeconds) { (void)ASeconds; }
  // Makes the claim each Build holds on its image while it works; none: the
  // builds claim nothing.
  virtual void SetImageClaimer(TImageClaimer AValue) { (void)AValue; }
  // An image that stands complete under its name is kept, and the Build
  // throws EIsoBuilderSkipped, when the image match finds it holds the
  // folder as it is now and (with an image check) it passes the check;
  // otherwise it is built again, with a note. Off by default.
  virtual void SetSkipExisting(bool AValue) { (void)AValue; }
  // Tells an image that holds its folder as it is now from one that does
  // not (kept images, images finished by another worker). Without one no
  // existing image is proven current.
  virtual void SetImageMatch(TImageMatch AValue) { (void)AValue; }
  // For the next Build: an image at its path that is not the one that
  // stood there when the run began was written by another worker during
  // the run. When it holds the folder as it is now the Build throws
  // EIsoBuilderSkipped instead of building it a second time; otherwise it
  // fails, leaving that image alone: it may hold another movie.
  virtual void SetRunStartImage(const TRunStartImage &AValue) { (void)AValue; }
  // Notes for the person: an outdated image built again, a claim taken over.
  virtual void SetOnNote(std::function<void(const std::string &ANote)> AValue) { (void)AValue; }
  // Composes what each image records of its movie and options; none: the
  // images record nothing.
  virtual void SetImageRecorder(TImageRecorder AValue) { (void)AValue; }
  // Tells whose image stands at the image path (another worker's image,
  // one found before the build). Without one the image match decides: an
  // image is its movie's when it holds it as it is now.
  virtual void SetImageOwner(TImageOwner AValue) { (void)AValue; }
  // An image path that is a link leading out of the folder it stands in
  // is refused: a batch writes into its output folder and nowhere else.
  // Off by default (an image command follows the link it was given).
  virtual void SetImageLinksStayInFolder(bool AValue) { (void)AValue; }
  // An image at the image path whose record names another movie (the
  // image owner says so) is never replaced: the Build fails, leaving it.
  // Off by default: an image command replaces the earlier image at the
  // path it was given.
  virtual void SetReplaceOnlyOwnImages(bool AValue) { (void)AValue; }
  // For the next Build: a live worker building this very movie is waited
  // for (the Build then skips the image it finished, or builds it when the
  // worker went away without one) instead of skipping at once with
  // EIsoBuilderBusy.
  virtual void SetWaitForBusyImage(bool AValue) { (void)AValue; }
  // Ends such a wait as a stop from the front-end ends a build ("User abort
  // 2"); no effect on a build under way, which hears of a stop through its
  // progress reports. May be called from any thread; the next
  // SetWaitForBusyImage takes it back.
  virtual void StopWaiting() {}
  // The size no image may exceed (image/MaxImageSize.h): a Build whose
  // image would be larger fails before a byte is written. None by default.
  virtual void SetMaxImageSize(std::optional<std::uint64_t> ABytes) { (void)ABytes; }
};

// Asked at every check of a Build: before and after the scan, between the
// pieces of every chunk and before the image takes its name. True stops the
// Build as Abort does, for a stop that can come at any moment (a signal).
using TStopCheckEvent = std::function<bool()>;

// The FIFOs, sockets and devices a Build left out of its image.
using TSkippedFilesEvent = std::function<void(const std::vector<std::string> &APaths)>;

// What a Build found of the 3D clips' .ssif files: those stored once with
// their streams, and those stored in full with the reason.
using TSsifSharingEvent = std::function<void(const TSsifSharing &ASharing)>;

// A movie's image laid out as a Build lays it out, but not written: for a
// front-end that serves images without writing them.
struct TImagePlan {
  std::shared_ptr<IImageStream> Stream;
  // The .ssif files stored once with their streams, chosen by their tables,
  // sizes and first bytes only: each must still be proven (ProveSharedSsif)
  // before the image is served; and those stored in full, with the reason.
  TSsifSharing SsifSharing;
};

// Makes a new image object; may throw or return null when none can be had.
using TFileSystemImageFactory = std::function<std::shared_ptr<IFileSystemImage>()>;

class TIsoBuilder : public IIsoBuilder {
public:
  static constexpr std::int64_t ChunkSize = 64 * 1024 * 1024;
  // The copy looks for a stop this often within a chunk, so that a stop
  // never waits for up to 64 MiB to be written (the whole of a small image).
  static constexpr std::int64_t StopCheckSize = 4 * 1024 * 1024;

  // Without a factory the builder uses the UDF writer of src/udf.
  explicit TIsoBuilder(TFileSystemImageFactory AFactory = {});
  ~TIsoBuilder() override;

  void Build(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName) override;
  void Abort() override;
  TProgressNotifyEvent GetOnProgress() const override;
  void SetOnProgress(TProgressNotifyEvent AValue) override;
  void SetUDFRevision(TUDFRevision AValue) override;
  void SetExcludedPaths(std::vector<std::string> APaths) override;
  void SetExcludePatterns(std::vector<std::string> APatterns) override;
  void SetStandardFolders(std::vector<std::string> ARelativePaths) override;
  void SetImageCheck(TImageCheck AValue) override;
  void SetOnCheckProgress(TProgressNotifyEvent AValue) override;
  void SetClaimTimeout(std::int64_t ASeconds) override { FClaimTimeout = ASeconds; }
  void SetImageClaimer(TImageClaimer AValue) override { FImageClaimer = std::move(AValue); }
  void SetSkipExisting(bool AValue) override { FSkipExisting = AValue; }
  void SetImageMatch(TImageMatch AValue) override { FImageMatch = std::move(AValue); }
  void SetRunStartImage(const TRunStartImage &AValue) override { FRunStartImage = AValue; }
  void SetOnNote(std::function<void(const std::string &ANote)> AValue) override { FOnNote = std::move(AValue); }
  void SetImageRecorder(TImageRecorder AValue) override { FImageRecorder = std::move(AValue); }
  void SetImageOwner(TImageOwner AValue) override { FImageOwner = std::move(AValue); }
  void SetImageLinksStayInFolder(bool AValue) override { FLinksStayInFolder = AValue; }
  void SetReplaceOnlyOwnImages(bool AValue) override { FOwnImagesOnly = AValue; }
  void SetWaitForBusyImage(bool AValue) override
  {
    FWaitForBusy = AValue;
    FStopWaiting = false;
  }
  void StopWaiting() override { FStopWaiting = true; }
  void SetMaxImageSize(std::optional<std::uint64_t> ABytes) override { FMaxImageSize = ABytes; }
  // Called once per Build, after the scan, when special files were left out.
  void SetOnSkippedFiles(TSkippedFilesEvent AValue);
  void SetOnStopCheck(TStopCheckEvent AValue);
  // Called once per Build, after the scan, when the exclude patterns left
  // something out.
  void SetOnLeftOutFiles(TSkippedFilesEvent AValue);
  // On by default: each .ssif that proves to hold exactly its clip's two
  // streams interleaved is stored once with them, as on the disc.
  void SetShareInterleaved(bool AValue);
  // Called once per Build that ends with its image done, when the folder
  // holds a .ssif: each is said stored once only after its proof passed.
  void SetOnSsifSharing(TSsifSharingEvent AValue);
  // True (the default): the .ssif proofs run while the image is written,
  // and a failed one starts the build again. False: every .ssif is proven
  // before the layout, reading it and its streams before the copy starts
  // (the benchmark compares the two).
  void SetProveSsifDuringCopy(bool AValue) { FProveSsifDuringCopy = AValue; }

  // Scans AFolder and lays its image out with this builder's options, as
  // Build does, and writes nothing; an image over the size limit fails as
  // in Build. The .ssif files in ARefusedSsif are
  // stored in full; the others are chosen by probe, unproven (see
  // TImagePlan). Throws as Build's scan does.
  // AImageFolder: where the image would stand, for its record.
  TImagePlan Plan(const std::string &AFolder, const std::string &AVolumeName,
                  const std::vector<TUnsharedSsif> &ARefusedSsif = {}, const std::string &AImageFolder = {});

  // The image object of the latest Build that obtained one (null before).
  std::shared_ptr<IFileSystemImage> FileSystem() const { return FFileSystem; }

private:
  std::shared_ptr<IFileSystemImage> CreateFileSystemImage();
  void ApplyUDFRevision(IFileSystemImage &AImage);
  static std::uint64_t SpaceNeeded(const IImageStream &AStream, std::int64_t ATotal, const std::string &AFolder);
  void CopyStreamToFile(IImageStream &AStream, std::int64_t ATotal, const std::string &AIsoFile,
                        const TImageCheckRequest &ACheck, IImageClaim *AClaim);
  void RunImageCheck(const TImageCheckRequest &ARequest);
  void KeepExistingImage(const TImageCheckRequest &ARequest);
  void EnsureNotBuiltSinceRunStart(const TImageCheckRequest &ARequest) const;
  std::unique_ptr<IImageClaim> ClaimImage(const std::string &AIsoFile, const std::string &AShownPath,
                                          const std::string &AFolder);
  void EnsureNoOtherMovieSinceWait(const TImageCheckRequest &ARequest) const;
  std::optional<std::string> ImageDifference(const TImageCheckRequest &ARequest) const;
  TImageOwnerAnswer OwnerOf(const TImageCheckRequest &ARequest) const;
  void EnsureNoOtherMoviesImageReplaced(const TImageCheckRequest &ARequest) const;
  void EnsureLinkStaysInFolder(const std::string &AIsoFile, const std::string &ATarget) const;
  std::vector<std::uint8_t> RecordFor(const std::string &AFolder, const std::string &AImageFolder,
                                      const std::string &AVolumeName) const;
  void Note(const std::string &AText) const;
  void CopyChunk(TImageCopier &ACopier, std::int64_t ALength);
  bool StopAsked() const;
  void ThrowIfClaimLost() const;
  void CheckStop() const;
  void BuildOnce(const std::string &AFolder, const std::string &AIsoFile, const std::string &AVolumeName);
  void ShareInterleavedStreams(const std::string &AFolder, TSsifProof AProof, bool AProveDuringCopy);
  void PrepareFileSystem(const std::string &AVolumeName, const std::string &AFolder,
                         const std::string &AImageFolder);
  void ScanFolder(const std::string &AFolder, const std::vector<std::string> &AExcluded);

  TFileSystemImageFactory FFactory;
  std::shared_ptr<IFileSystemImage> FFileSystem;
  std::atomic<bool> FAbort{false};
  TUDFRevision FUDFRevision = TUDFRevision::udfDefault;
  TProgressNotifyEvent FOnProgress;
  std::vector<std::string> FExcludedPaths;
  TSkippedFilesEvent FOnSkippedFiles;
  TStopCheckEvent FOnStopCheck;
  std::vector<std::string> FExcludePatterns;
  std::vector<std::string> FStandardFolders;
  TSkippedFilesEvent FOnLeftOutFiles;
  bool FShareInterleaved = true;
  bool FProveSsifDuringCopy = true;
  TSsifSharingEvent FOnSsifSharing;
  // Of the Build under way: what it shares, the proofs still running, and
  // the .ssif files whose proofs failed in an earlier start.
  TSsifSharing FSsifSharing;
  std::unique_ptr<TSsifBackgroundProof> FSsifProof;
  std::vector<TUnsharedSsif> FRefusedSsif;
  TImageCheck FImageCheck;
  TProgressNotifyEvent FOnCheckProgress;
  std::int64_t FClaimTimeout = DefaultClaimTimeoutSeconds;
  TImageClaimer FImageClaimer;
  bool FSkipExisting = false;
  TImageMatch FImageMatch;
  TRunStartImage FRunStartImage;
  std::function<void(const std::string &)> FOnNote;
  TImageRecorder FImageRecorder;
  TImageOwner FImageOwner;
  bool FLinksStayInFolder = false;
  bool FOwnImagesOnly = false;
  bool FWaitForBusy = false;
  std::atomic<bool> FStopWaiting{false};
  bool FWaitedForBusy = false;
  // What the Build under way records in its image.
  std::vector<std::uint8_t> FRecord;
  std::optional<std::uint64_t> FMaxImageSize;
  // The claim of the Build under way, for the stop checks, and how a Build
  // that ended by an exception lost it, with what its image was to hold.
  const IImageClaim *FClaim = nullptr;
  std::optional<IImageClaim::TLoss> FClaimLoss;
  std::optional<TImageCheckRequest> FClaimRequest;
  // The claim of another movie this Build waited for, and the file that
  // stood at the image path before it waited.
  struct TWaitedClaim {
    std::optional<std::string> Holder; // "HOST pid N"
    std::optional<std::string> Movie;
    bool ImageExisted = false;
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  std::optional<TWaitedClaim> FWaitedFor;
  class TActiveClaim;
};

std::int64_t GetStreamSize(const IImageStream &AStream);
