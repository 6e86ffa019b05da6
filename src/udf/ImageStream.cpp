// SPDX-License-Identifier: GPL-3.0-or-later
#include "udf/ImageStream.h"

#include "udf/UdfError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace udf {

namespace {

constexpr std::uint32_t MainSequence = 32;
constexpr std::uint32_t ReserveSequence = 48;
constexpr std::uint32_t IntegritySequence = 64;

using TBlock = std::array<std::uint8_t, BlockSize>;

TBlock Zeroed()
{
  TBlock block;
  block.fill(0);
  return block;
}

} // namespace

TImageStream::TImageStream(std::shared_ptr<const TSourceTree> ATree, TLayout ALayout)
    : FTree(std::move(ATree)), FLayout(std::move(ALayout))
{
  PlanSegments();
}

TImageStream::~TImageStream()
{
  CloseBody();
}

std::int64_t TImageStream::Size() const
{
  return static_cast<std::int64_t>(FLayout.ImageSize());
}

void TImageStream::AppendSegment(std::uint64_t AOffset, std::uint64_t ALength, TSegmentKind AKind,
                                 std::uint32_t AParam, std::uint64_t AFileOffset)
{
  const std::uint64_t end = FSegments.empty() ? 0 : FSegments.back().Offset + FSegments.back().Length;
  if (AOffset > end)
    FSegments.push_back({end, AOffset - end, TSegmentKind::Zero, 0});
  if (ALength > 0)
    FSegments.push_back({AOffset, ALength, AKind, AParam, AFileOffset});
}

void TImageStream::AppendFixed(std::uint64_t ASector, TBlock ABlock)
{
  FFixed.push_back(ABlock);
  AppendSegment(ASector * BlockSize, BlockSize, TSegmentKind::Fixed, static_cast<std::uint32_t>(FFixed.size() - 1));
}

// Everything outside the partition, plus the two metadata file entries: a
// few dozen sectors, rendered once.
void TImageStream::RenderFixedSectors()
{
  const TVolumeFacts &facts = FLayout.Facts;
  TBlock block = Zeroed();
  const char *recognition[] = {"BEA01", facts.Revision.NsrIdentifier, "TEA01"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    block = Zeroed();
    EncodeVolumeStructureDescriptor(block.data(), recognition[i]);
    AppendFixed(16 + i, block);
  }
  using TEncoder = void (*)(std::uint8_t *, const TVolumeFacts &, std::uint32_t);
  const TEncoder sequence[] = {EncodePrimaryVolume, EncodeImplementationUseVolume, EncodePartition,
                               EncodeLogicalVolume, EncodeUnallocatedSpace, EncodeTerminating};
  for (std::uint32_t start : {MainSequence, ReserveSequence}) {
    for (std::uint32_t i = 0; i < std::size(sequence); ++i) {
      block = Zeroed();
      sequence[i](block.data(), facts, start + i);
      AppendFixed(start + i, block);
    }
  }
  block = Zeroed();
  EncodeLogicalVolumeIntegrity(block.data(), facts, IntegritySequence);
  AppendFixed(IntegritySequence, block);
  block = Zeroed();
  EncodeTerminating(block.data(), facts, IntegritySequence + 1);
  AppendFixed(IntegritySequence + 1, block);
  block = Zeroed();
  EncodeAnchor(block.data(), facts, AnchorSector);
  AppendFixed(AnchorSector, block);
  if (facts.Revision.MetadataPartition) {
    block = Zeroed();
    EncodeMetadataFileEntry(block.data(), facts, false, 0, facts.MetadataStart);
    AppendFixed(facts.PartitionStart, block);
    block = Zeroed();
    EncodeMetadataFileEntry(block.data(), facts, true, 1, facts.MirrorStart);
    AppendFixed(facts.PartitionStart + 1, block);
  }
}

void TImageStream::PlanSegments()
{
  RenderFixedSectors();
  const TVolumeFacts &facts = FLayout.Facts;
  const std::uint64_t partition = std::uint64_t{facts.PartitionStart} * BlockSize;
  const std::uint64_t metadataBytes = FLayout.MetadataBlocks.size() * std::uint64_t{BlockSize};
  if (facts.Revision.MetadataPartition) {
    AppendSegment(partition + std::uint64_t{facts.MirrorStart} * BlockSize, metadataBytes, TSegmentKind::Metadata, 0);
    AppendSegment(partition + std::uint64_t{facts.MetadataStart} * BlockSize, metadataBytes, TSegmentKind::Metadata,
                  0);
  } else {
    AppendSegment(partition, metadataBytes, TSegmentKind::Metadata, 0);
  }
  // The bodies are not copied into segments of their own: the layout's
  // list is walked as the stream moves through them.
  AppendSegment(partition + std::uint64_t{FLayout.FileDataStart} * BlockSize,
                std::uint64_t{facts.PartitionLength - FLayout.FileDataStart} * BlockSize, TSegmentKind::FileData, 0);
  TBlock block = Zeroed();
  EncodeAnchor(block.data(), facts, facts.LastSector);
  AppendFixed(facts.LastSector, block);
}

// The segment that holds the current position (not at the end).
TImageStream::TSegment TImageStream::CurrentSegment()
{
  while (FSegments[FSegmentIndex].Offset + FSegments[FSegmentIndex].Length <= FPosition) {
    if (FSegments[FSegmentIndex].Kind == TSegmentKind::FileData)
      CloseBody();
    ++FSegmentIndex;
  }
  const TSegment &segment = FSegments[FSegmentIndex];
  return segment.Kind == TSegmentKind::FileData ? FileDataSegment(segment) : segment;
}

// Within the file data: the body that holds the position, or the zeros
// between the body before it and the next one.
TImageStream::TSegment TImageStream::FileDataSegment(const TSegment &AFileData)
{
  while (FBodyIndex < FLayout.Bodies.size() && BodyEnd(FBodyIndex) <= FPosition) {
    if (FBodyNode == FLayout.Bodies[FBodyIndex].Node)
      CloseBody();
    ++FBodyIndex;
  }
  if (FBodyIndex < FLayout.Bodies.size() && BodyStart(FBodyIndex) <= FPosition)
    return BodySegment(FBodyIndex);
  return GapBefore(AFileData, FBodyIndex);
}

// Where the layout's body ABody starts and ends in the image.
std::uint64_t TImageStream::BodyStart(std::size_t ABody) const
{
  return (std::uint64_t{FLayout.Facts.PartitionStart} + FLayout.Bodies[ABody].Block) * BlockSize;
}

std::uint64_t TImageStream::BodyEnd(std::size_t ABody) const
{
  return BodyStart(ABody) + FLayout.Bodies[ABody].Length;
}

TImageStream::TSegment TImageStream::BodySegment(std::size_t ABody) const
{
  const TBodyPiece &body = FLayout.Bodies[ABody];
  return {BodyStart(ABody), body.Length, TSegmentKind::FileBody, body.Node, body.FileOffset};
}

// The zeros of the file data AFileData between body ABody - 1 (or the
// start) and body ABody (or the end).
TImageStream::TSegment TImageStream::GapBefore(const TSegment &AFileData, std::size_t ABody) const
{
  const std::uint64_t from = ABody > 0 ? std::max(BodyEnd(ABody - 1), AFileData.Offset) : AFileData.Offset;
  const std::uint64_t to = ABody < FLayout.Bodies.size() ? BodyStart(ABody) : AFileData.Offset + AFileData.Length;
  return {from, to - from, TSegmentKind::Zero, 0};
}

std::size_t TImageStream::Read(void *ABuffer, std::size_t ACount)
{
  auto *out = static_cast<std::uint8_t *>(ABuffer);
  std::size_t done = 0;
  const auto size = static_cast<std::uint64_t>(Size());
  while (done < ACount && FPosition < size) {
    const TSegment segment = CurrentSegment();
    const std::uint64_t inSegment = FPosition - segment.Offset;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(ACount - done, segment.Length - inSegment));
    const std::size_t copied = CopyFromSegment(segment, inSegment, out + done, wanted);
    done += copied;
    FPosition += copied;
    if (segment.Kind == TSegmentKind::FileBody && inSegment + copied == segment.Length)
      FinishBody(segment);
  }
  if (FPosition == size)
    CheckUnreadFiles();
  return done;
}

TImageRegion TImageStream::NextRegion(std::uint64_t AMaxLength)
{
  const auto size = static_cast<std::uint64_t>(Size());
  if (FPosition >= size || AMaxLength == 0)
    return {};
  const TSegment segment = CurrentSegment();
  const std::uint64_t inSegment = FPosition - segment.Offset;
  TImageRegion region;
  if (segment.Kind == TSegmentKind::FileBody) {
    if (FBodyNode != segment.Param) {
      CloseBody();
      OpenBody(segment.Param);
    }
    region.Kind = TImageRegion::TKind::SourceFile;
    region.Length = std::min(AMaxLength, segment.Length - inSegment);
    region.SourceFd = FBodyFd;
    region.SourceOffset = segment.FileOffset + inSegment;
    return region;
  }
  // Everything up to the next file body is rendered here.
  std::uint64_t end = segment.Offset + segment.Length;
  if (FSegments[FSegmentIndex].Kind != TSegmentKind::FileData)
    for (std::size_t i = FSegmentIndex + 1;
         i < FSegments.size() && FSegments[i].Kind != TSegmentKind::FileData && end - FPosition < AMaxLength; ++i)
      end += FSegments[i].Length;
  region.Kind = TImageRegion::TKind::Rendered;
  region.Length = std::min(AMaxLength, end - FPosition);
  return region;
}

void TImageStream::Advance(std::uint64_t ACount)
{
  if (ACount == 0)
    return;
  const TSegment segment = CurrentSegment();
  const std::uint64_t inSegment = FPosition - segment.Offset;
  if (segment.Kind != TSegmentKind::FileBody || FBodyNode != segment.Param || ACount > segment.Length - inSegment)
    throw std::logic_error("Image stream advanced past the source file region it described");
  FPosition += ACount;
  if (inSegment + ACount == segment.Length)
    FinishBody(segment);
  if (FPosition == static_cast<std::uint64_t>(Size()))
    CheckUnreadFiles();
}

namespace {

constexpr std::uint64_t CloneBlock = 4096;

// Whole clone blocks of a body whose image and source offsets share their
// place in a block: what a file system that clones can share.
std::uint64_t CloneableBytes(const TBodyPiece &ABody, std::uint64_t AImageOffset)
{
  if ((AImageOffset - ABody.FileOffset) % CloneBlock != 0)
    return 0;
  const std::uint64_t first = (ABody.FileOffset + CloneBlock - 1) / CloneBlock;
  const std::uint64_t end = (ABody.FileOffset + ABody.Length) / CloneBlock;
  return end > first ? (end - first) * CloneBlock : 0;
}

} // namespace

std::uint64_t TImageStream::AlignedSourceBytesOn(std::uint64_t ADevice) const
{
  std::uint64_t bytes = 0;
  const std::uint64_t partition = std::uint64_t{FLayout.Facts.PartitionStart} * BlockSize;
  for (const TBodyPiece &body : FLayout.Bodies)
    if (FTree->Node(body.Node).Device == ADevice)
      bytes += CloneableBytes(body, partition + std::uint64_t{body.Block} * BlockSize);
  return bytes;
}

std::vector<TSourceSample> TImageStream::SourceSamples() const
{
  std::vector<TSourceSample> samples;
  const std::uint64_t partition = std::uint64_t{FLayout.Facts.PartitionStart} * BlockSize;
  for (const TBodyPiece &body : FLayout.Bodies) {
    const std::uint64_t device = FTree->Node(body.Node).Device;
    if (body.FileOffset != 0 || CloneableBytes(body, partition + std::uint64_t{body.Block} * BlockSize) == 0)
      continue;
    const bool known = std::any_of(samples.begin(), samples.end(),
                                   [&](const TSourceSample &ASample) { return ASample.Device == device; });
    if (!known)
      samples.push_back({device, FTree->SourcePath(body.Node)});
  }
  return samples;
}

std::size_t TImageStream::CopyFromSegment(const TSegment &ASegment, std::uint64_t AOffsetInSegment,
                                          std::uint8_t *AOut, std::size_t ACount)
{
  switch (ASegment.Kind) {
  case TSegmentKind::Zero:
    std::memset(AOut, 0, ACount);
    return ACount;
  case TSegmentKind::Fixed:
    std::memcpy(AOut, FFixed[ASegment.Param].data() + AOffsetInSegment, ACount);
    return ACount;
  case TSegmentKind::Metadata: {
    const auto block = static_cast<std::uint32_t>(AOffsetInSegment / BlockSize);
    const std::size_t inBlock = AOffsetInSegment % BlockSize;
    const std::size_t count = std::min<std::size_t>(ACount, BlockSize - inBlock);
    std::memcpy(AOut, MetadataBlock(block) + inBlock, count);
    return count;
  }
  case TSegmentKind::FileBody:
    return ReadBody(ASegment, ASegment.FileOffset + AOffsetInSegment, AOut, ACount);
  case TSegmentKind::FileData:
    break; // CurrentSegment hands out its bodies and gaps instead
  }
  throw std::logic_error("Image stream read the file data as a whole");
}

const std::uint8_t *TImageStream::MetadataBlock(std::uint32_t ABlock)
{
  if (FBlockNumber == ABlock)
    return FBlock.data();
  FBlock.fill(0);
  const TMetadataBlock &what = FLayout.MetadataBlocks[ABlock];
  const TVolumeFacts &facts = FLayout.Facts;
  switch (what.Kind) {
  case TMetadataKind::FileSet:
    EncodeFileSet(FBlock.data(), facts, ABlock);
    break;
  case TMetadataKind::FileSetTerminator:
    EncodeTerminating(FBlock.data(), facts, ABlock);
    break;
  case TMetadataKind::Entry:
    EncodeEntry(what.Node);
    break;
  case TMetadataKind::AllocationExtent: {
    const TPlacement &placement = FLayout.Placements[what.Node];
    const auto extents = FileExtents(FLayout, *FTree, what.Node, FExtentScratch);
    const TAdSlice slice = AdSlice(extents, facts.Revision, static_cast<int>(what.Index));
    std::optional<std::uint32_t> next;
    if (slice.Continued)
      next = placement.FirstAedBlock + what.Index + 1;
    EncodeAllocationExtent(FBlock.data(), facts, ABlock, slice.Extents, next);
    break;
  }
  case TMetadataKind::DirectoryData: {
    RenderDirectory(what.Node);
    const std::size_t from = std::size_t{what.Index} * BlockSize;
    const std::size_t count = std::min<std::size_t>(BlockSize, FDirectory.size() - from);
    std::memcpy(FBlock.data(), FDirectory.data() + from, count);
    break;
  }
  }
  FBlockNumber = ABlock;
  return FBlock.data();
}

void TImageStream::EncodeEntry(std::uint32_t ANode)
{
  const TSourceNode node = FTree->Node(ANode);
  const TPlacement &placement = FLayout.Placements[ANode];
  TEntryFacts entry;
  entry.IsDirectory = node.IsDirectory;
  entry.Block = placement.EntryBlock;
  entry.Length = node.IsDirectory ? placement.DirectoryLength : node.Size;
  entry.DataBlock = placement.DataBlock;
  entry.LinkCount = placement.LinkCount;
  // Read-only image: r-x for folders, r-- for files. The sources' modes are
  // not recorded: a chmod must not change the image (see UnmovingTimeOf).
  entry.Permissions = node.IsDirectory ? 0x14A5 : 0x1084;
  entry.UniqueId = placement.UniqueId;
  entry.ModificationTime = node.ModificationTime;
  if (!node.IsDirectory) {
    const TAdSlice slice = AdSlice(FileExtents(FLayout, *FTree, ANode, FExtentScratch), FLayout.Facts.Revision, -1);
    entry.Extents = slice.Extents;
    if (slice.Continued)
      entry.Continuation = placement.FirstAedBlock;
  }
  EncodeFileEntry(FBlock.data(), FLayout.Facts, entry);
}

void TImageStream::RenderDirectory(std::uint32_t ANode)
{
  if (FDirectoryNode == ANode)
    return;
  const TPlacement &placement = FLayout.Placements[ANode];
  FDirectory.assign(placement.DirectoryLength, 0);
  const TVolumeFacts &facts = FLayout.Facts;
  // The root's parent entry names the root itself (UDF 2.3.4).
  const std::uint32_t parent = ANode == TSourceTree::RootIndex ? ANode : FTree->Node(ANode).Parent;
  TIdentifierFacts fid;
  fid.Characteristics = 0x0A; // directory, parent
  fid.EntryBlock = FLayout.Placements[parent].EntryBlock;
  fid.UniqueId = FLayout.Placements[parent].UniqueId;
  std::uint64_t offset = EncodeFileIdentifier(FDirectory.data(), facts, fid, placement.DataBlock, 0);
  std::string identifier;
  for (std::uint32_t child : FTree->Children(ANode)) {
    identifier = FTree->Identifier(child);
    fid.Characteristics = FTree->IsDirectory(child) ? 0x02 : 0x00;
    fid.Identifier = &identifier;
    fid.EntryBlock = FLayout.Placements[child].EntryBlock;
    fid.UniqueId = FLayout.Placements[child].UniqueId;
    offset += EncodeFileIdentifier(FDirectory.data() + offset, facts, fid, placement.DataBlock, offset);
  }
  FDirectoryNode = ANode;
}

namespace {

// How the open file differs from what the scan recorded; empty when it does not.
std::string DescribeChange(const TSourceNode &ANode, const struct stat &AInfo)
{
  if (!S_ISREG(AInfo.st_mode) || AInfo.st_dev != ANode.Device || AInfo.st_ino != ANode.Inode)
    return "it was replaced by another file";
  if (static_cast<std::uint64_t>(AInfo.st_size) != ANode.Size)
    return "its size was " + std::to_string(ANode.Size) + " bytes, now " + std::to_string(AInfo.st_size);
  if (AInfo.st_mtim.tv_sec != ANode.ModificationTime ||
      static_cast<std::uint32_t>(AInfo.st_mtim.tv_nsec) != ANode.ModificationNanoseconds)
    return "its modification time changed";
  // Bytes written in place with the mtime put back leave size and mtime as
  // they were; the change time moves with every write and cannot be set.
  if (AInfo.st_ctim.tv_sec != ANode.AttributeTime ||
      static_cast<std::uint32_t>(AInfo.st_ctim.tv_nsec) != ANode.AttributeNanoseconds)
    return "its status change time changed: it was written to or its attributes were changed";
  return {};
}

} // namespace

void TImageStream::OpenBody(std::uint32_t ANode)
{
  const TSourceNode node = FTree->Node(ANode);
  std::string path = FTree->SourcePath(ANode);
  // O_NONBLOCK: should the path have become a FIFO, opening must not hang.
  // O_NOATIME where the owner (or root) reads: the image records access
  // times, and reading the file for one image must not change the next.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw EUdfError(SystemErrorText("Cannot open file", path, errno), errno);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    throw EUdfError(SystemErrorText("Cannot examine file", path, error), error);
  }
  if (const std::string change = DescribeChange(node, info); !change.empty()) {
    close(fd);
    throw EUdfError("File changed since it was added to the image (" + change + "): '" + path + "'");
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FBodyFd = fd;
  FBodyNode = ANode;
  FBodyPath = std::move(path);
}

// After a file's last byte: a file that grew, or was written to, while it was
// copied would leave an image that holds neither its old nor its new bytes.
void TImageStream::FinishBody(const TSegment &ASegment)
{
  const TSourceNode node = FTree->Node(ASegment.Param);
  const std::string path = FBodyPath;
  struct stat info;
  const int result = fstat(FBodyFd, &info);
  const int error = errno;
  CloseBody();
  if (result != 0)
    throw EUdfError(SystemErrorText("Cannot examine file", path, error), error);
  if (const std::string change = DescribeChange(node, info); !change.empty())
    throw EUdfError("File changed while it was copied into the image (" + change + "): '" + path + "'");
}

// Empty files have no body, so nothing above opens them: a file that was
// empty at the scan and got bytes since (a movie still being copied in) is
// looked at once the last byte of the image has been produced. So is every
// interleaved file stored with its streams: its bytes were checked against
// theirs before, and the image holds its folder's file only if it is still
// the file that was checked.
void TImageStream::CheckUnreadFiles()
{
  if (FUnreadFilesChecked)
    return;
  FUnreadFilesChecked = true;
  auto check = [this](std::uint32_t ANode) {
    const std::string path = FTree->SourcePath(ANode);
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
      throw EUdfError(SystemErrorText("Cannot examine file", path, errno), errno);
    if (const std::string change = DescribeChange(FTree->Node(ANode), info); !change.empty())
      throw EUdfError("File changed while the image was written (" + change + "): '" + path + "'");
  };
  for (std::uint32_t node = 0; node < FTree->Nodes().size(); ++node)
    if (!FTree->IsDirectory(node) && FTree->Size(node) == 0 && FTree->HasSource(node))
      check(node);
  for (const TSharedInterleaving &shared : FTree->SharedInterleavings())
    check(shared.Interleaved);
}

void TImageStream::CloseBody()
{
  if (FBodyFd >= 0)
    close(FBodyFd);
  FBodyFd = -1;
  FBodyNode = -1;
  FBodyPath.clear();
}

std::size_t TImageStream::ReadBody(const TSegment &ASegment, std::uint64_t AOffsetInFile, std::uint8_t *AOut,
                                   std::size_t ACount)
{
  if (FBodyNode != ASegment.Param) {
    CloseBody();
    OpenBody(ASegment.Param);
  }
  std::size_t done = 0;
  while (done < ACount) {
    const ssize_t got = pread(FBodyFd, AOut + done, ACount - done, static_cast<off_t>(AOffsetInFile + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw EUdfError(SystemErrorText("Cannot read file", FBodyPath, errno), errno);
    if (got == 0)
      throw EUdfError("File became shorter while the image was written (" + std::to_string(AOffsetInFile + done) +
                      " of " + std::to_string(FTree->Size(ASegment.Param)) + " bytes read): '" + FBodyPath + "'");
    done += static_cast<std::size_t>(got);
  }
  return done;
}

} // namespace udf

namespace udf {

// The segment that holds AOffset (below the image size): segments are
// sorted by offset and leave no gap.
std::size_t TImageStream::SegmentAt(std::uint64_t AOffset) const
{
  const auto after = std::upper_bound(FSegments.begin(), FSegments.end(), AOffset,
                                      [](std::uint64_t AValue, const TSegment &ASegment) {
                                        return AValue < ASegment.Offset;
                                      });
  return static_cast<std::size_t>(after - FSegments.begin()) - 1;
}

// The body or the gap between bodies that holds AOffset, which lies in the
// file data AFileData: the layout's bodies are in block order.
TImageStream::TSegment TImageStream::FileDataSegmentAt(const TSegment &AFileData, std::uint64_t AOffset) const
{
  const auto after = std::upper_bound(FLayout.Bodies.begin(), FLayout.Bodies.end(), AOffset,
                                      [this](std::uint64_t AValue, const TBodyPiece &ABody) {
                                        return AValue < (std::uint64_t{FLayout.Facts.PartitionStart} + ABody.Block) *
                                                            BlockSize;
                                      });
  const auto next = static_cast<std::size_t>(after - FLayout.Bodies.begin());
  if (next > 0 && AOffset < BodyEnd(next - 1))
    return BodySegment(next - 1);
  return GapBefore(AFileData, next);
}

// After bytes of a body were read at random: a file written to since the
// scan moved its change time before its bytes, so bytes read before this
// look are the planned ones only if it finds the file as the scan did.
void TImageStream::EnsureBodyUnchanged(const TSegment &ASegment)
{
  const TSourceNode node = FTree->Node(ASegment.Param);
  const std::string path = FBodyPath;
  struct stat info;
  if (fstat(FBodyFd, &info) != 0) {
    const int error = errno;
    CloseBody();
    throw EUdfError(SystemErrorText("Cannot examine file", path, error), error);
  }
  if (const std::string change = DescribeChange(node, info); !change.empty()) {
    CloseBody();
    throw EUdfError("File changed since it was added to the image (" + change + "): '" + path + "'");
  }
}

std::size_t TImageStream::ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount)
{
  const auto size = static_cast<std::uint64_t>(Size());
  if (AOffset >= size || ACount == 0)
    return 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(ACount, size - AOffset));
  auto *out = static_cast<std::uint8_t *>(ABuffer);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = AOffset + done;
    TSegment segment = FSegments[SegmentAt(at)];
    if (segment.Kind == TSegmentKind::FileData)
      segment = FileDataSegmentAt(segment, at);
    std::uint64_t inSegment = at - segment.Offset;
    while (inSegment < segment.Length && done < count) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(count - done, segment.Length - inSegment));
      const std::size_t copied = CopyFromSegment(segment, inSegment, out + done, wanted);
      done += copied;
      inSegment += copied;
    }
    if (segment.Kind == TSegmentKind::FileBody) {
      EnsureBodyUnchanged(segment);
      if (AOffset == FReadAtEnd)
        PrefetchBody(segment, inSegment);
    }
  }
  FReadAtEnd = AOffset + done;
  return done;
}

// A reader going through the image in order (a player, a copy) asks in
// small pieces (a FUSE read is 128 KiB) and waits for each: the body's
// next megabytes are asked of the disk ahead of it, as the kernel's
// readahead does for a file read in order, so that its reads find them in
// the page cache.
void TImageStream::PrefetchBody(const TSegment &ASegment, std::uint64_t AOffsetInSegment)
{
  constexpr std::uint64_t Window = 8 * 1024 * 1024;
  // Counted in image offsets, which no two files share.
  const std::uint64_t from = ASegment.Offset + AOffsetInSegment;
  const std::uint64_t end = ASegment.Offset + ASegment.Length;
  if (from >= end)
    return;
  if (FPrefetchedTo <= from || FPrefetchedTo > end)
    FPrefetchedTo = from;
  // Half a window before the end of what was asked, ask for the next window.
  if (FPrefetchedTo - from > Window / 2)
    return;
  const std::uint64_t length = std::min(Window, end - FPrefetchedTo);
  posix_fadvise(FBodyFd, static_cast<off_t>(ASegment.FileOffset + (FPrefetchedTo - ASegment.Offset)),
                static_cast<off_t>(length), POSIX_FADV_WILLNEED);
  FPrefetchedTo += length;
}

} // namespace udf
