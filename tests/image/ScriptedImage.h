#pragma once

// A stand-in for the image service whose behaviour each test scripts: the
// revisions it reports, which call fails, and the bytes of its stream.

#include "udf/FileSystemImage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TImageScript {
  std::vector<int> Revisions{0x102, 0x150, 0x200, 0x201, 0x250};
  bool RejectRevision = false;
  std::string FailingCall; // name of the call that throws EUdfError, if any
  std::int64_t StreamSize = 0;
  std::int64_t StreamEndsAt = -1; // the stream delivers no bytes from here on
  std::vector<std::string> SkippedPaths;
  std::vector<std::string> LeftOutPaths;
  std::function<void(const std::string &ACall)> OnCall; // before each call of the service
  std::function<void(std::int64_t APosition)> OnRead;   // before each read of the stream

  // What the builder did, for the test to check.
  int RevisionSet = -1;
  std::string VolumeName;
  std::string AddedTree;
  bool IncludedBase = true;
  std::vector<std::string> ExcludedPaths;
  std::function<bool(const std::string &AName)> LeftOutFileNames;
  std::vector<std::string> ExcludePatterns;
  std::vector<std::string> MissingFolders;
  std::vector<udf::TInterleaving> SharedInterleavings;
  std::vector<std::string> Calls;
};

// Byte n of every scripted stream. Sector 16 starts with an ISO 9660 volume
// descriptor, so a file of 32 KiB and more of them counts as a disc image.
inline std::uint8_t ScriptedByte(std::int64_t APosition)
{
  constexpr std::int64_t RecognitionOffset = 16 * 2048;
  static const char descriptor[] = "\x01" "CD001";
  if (APosition >= RecognitionOffset && APosition < RecognitionOffset + 6)
    return static_cast<std::uint8_t>(descriptor[APosition - RecognitionOffset]);
  return static_cast<std::uint8_t>((APosition * 7 + APosition / 251) & 0xFF);
}

std::shared_ptr<IFileSystemImage> MakeScriptedImage(std::shared_ptr<TImageScript> AScript);
