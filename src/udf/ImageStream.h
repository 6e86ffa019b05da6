// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The image as a byte stream, produced while it is read: descriptors are
// rendered from the plan block by block, and file bodies are read from the
// source files straight into the caller's buffer, or left to a copier that
// moves them inside the kernel (IImageRegions). Nothing of the image is kept
// besides the plan and the current block.

#include "udf/FileSystemImage.h"
#include "udf/ImageRandomAccess.h"
#include "udf/ImageRegions.h"
#include "udf/Layout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace udf {

class TImageStream : public IImageStream, public IImageRegions, public IImageRandomAccess {
public:
  TImageStream(std::shared_ptr<const TSourceTree> ATree, TLayout ALayout);
  ~TImageStream() override;

  std::int64_t Size() const override;
  std::size_t Read(void *ABuffer, std::size_t ACount) override;

  TImageRegion NextRegion(std::uint64_t AMaxLength) override;
  void Advance(std::uint64_t ACount) override;
  std::uint64_t AlignedSourceBytesOn(std::uint64_t ADevice) const override;
  std::vector<TSourceSample> SourceSamples() const override;

  std::size_t ReadAt(std::uint64_t AOffset, void *ABuffer, std::size_t ACount) override;

private:
  // FileData: the file bodies, as TLayout::Bodies places them, and the
  // zeros between them; it is read as one FileBody or Zero segment at a time.
  enum class TSegmentKind : std::uint8_t { Zero, Fixed, Metadata, FileData, FileBody };
  struct TSegment {
    std::uint64_t Offset;
    std::uint64_t Length;
    TSegmentKind Kind;
    std::uint32_t Param; // Fixed: index in FFixed; Metadata: first block; FileBody: node
    std::uint64_t FileOffset = 0; // FileBody: where in the source file the segment starts
  };

  void PlanSegments();
  void AppendSegment(std::uint64_t AOffset, std::uint64_t ALength, TSegmentKind AKind, std::uint32_t AParam,
                     std::uint64_t AFileOffset = 0);
  void AppendFixed(std::uint64_t ASector, std::array<std::uint8_t, BlockSize> ABlock);
  void RenderFixedSectors();

  TSegment CurrentSegment();
  TSegment FileDataSegment(const TSegment &AFileData);
  std::uint64_t BodyStart(std::size_t ABody) const;
  std::uint64_t BodyEnd(std::size_t ABody) const;
  TSegment BodySegment(std::size_t ABody) const;
  TSegment GapBefore(const TSegment &AFileData, std::size_t ABody) const;
  std::size_t CopyFromSegment(const TSegment &ASegment, std::uint64_t AOffsetInSegment, std::uint8_t *AOut,
                              std::size_t ACount);
  const std::uint8_t *MetadataBlock(std::uint32_t ABlock);
  void RenderDirectory(std::uint32_t ANode);
  std::size_t ReadBody(const TSegment &ASegment, std::uint64_t AOffsetInFile, std::uint8_t *AOut, std::size_t ACount);
  void OpenBody(std::uint32_t ANode);
  void FinishBody(const TSegment &ASegment);
  std::size_t SegmentAt(std::uint64_t AOffset) const;
  TSegment FileDataSegmentAt(const TSegment &AFileData, std::uint64_t AOffset) const;
  void EnsureBodyUnchanged(const TSegment &ASegment);
  void PrefetchBody(const TSegment &ASegment, std::uint64_t AOffsetInSegment);
  void CloseBody();
  void CheckUnreadFiles();
  void EncodeEntry(std::uint32_t ANode);

  std::shared_ptr<const TSourceTree> FTree;
  TLayout FLayout;
  std::vector<TSegment> FSegments;
  std::vector<std::array<std::uint8_t, BlockSize>> FFixed;
  std::uint64_t FPosition = 0;
  std::size_t FSegmentIndex = 0;
  std::size_t FBodyIndex = 0; // the body at or after the position, once in the file data

  std::array<std::uint8_t, BlockSize> FBlock{};
  std::int64_t FBlockNumber = -1;
  std::vector<std::uint8_t> FDirectory; // identifiers of the directory being read
  std::int64_t FDirectoryNode = -1;

  int FBodyFd = -1;
  std::int64_t FBodyNode = -1;
  std::string FBodyPath;
  bool FUnreadFilesChecked = false;
  std::vector<TExtentRun> FExtentScratch;
  // ReadAt: where the latest read ended, and up to where (an image offset)
  // the open body is asked to be read ahead.
  std::uint64_t FReadAtEnd = 0;
  std::uint64_t FPrefetchedTo = 0;
};

} // namespace udf
