// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageRecognition.h"

#include "catalog/ImageClaims.h"
#include "catalog/ImageRecord.h"
#include "image/ImagePath.h"
#include "verify/ImageTree.h"

namespace {

// The record the build gives its image, as the request carries it; made
// anew for a request that carries none.
TImageRecord ExpectedRecord(const TImageCheckRequest &ARequest)
{
  if (const auto record = DecodeImageRecord(ARequest.Record))
    return *record;
  return {MovieKeyOf(ARequest.Folder, FolderOf(ARequest.FinalPath)), {}};
}

constexpr const char *AnotherMoviesRecord = "its record names another movie";

} // namespace

TImageOwnerAnswer ImageOwner(const TImageCheckRequest &ARequest)
{
  if (const auto record = ReadImageRecord(ARequest.Image)) {
    if (record->Movie == ExpectedRecord(ARequest).Movie)
      return {TImageOwnerKind::ThisMovie, {}};
    return {TImageOwnerKind::AnotherMovie, AnotherMoviesRecord};
  }
  if (const auto difference = ImageTreeDifference(ARequest))
    return {TImageOwnerKind::Unproven, "it carries no record and " + *difference};
  return {TImageOwnerKind::ThisMovie, {}};
}

std::optional<std::string> ImageUpToDateDifference(const TImageCheckRequest &ARequest)
{
  if (const auto record = ReadImageRecord(ARequest.Image)) {
    const TImageRecord expected = ExpectedRecord(ARequest);
    if (record->Movie != expected.Movie)
      return std::string(AnotherMoviesRecord);
    if (!ARequest.Record.empty() && record->Options != expected.Options)
      return std::string("it was made with other options (label, UDF revision, exclusions, BDMV completion or "
                         ".ssif sharing)");
  }
  return ImageTreeDifference(ARequest);
}

void UseCatalog(IIsoBuilder &ABuilder)
{
  ABuilder.SetImageClaimer(ClaimImageByFile);
  ABuilder.SetImageRecorder(ComposeImageRecord);
  ABuilder.SetImageOwner(ImageOwner);
  ABuilder.SetImageMatch(ImageUpToDateDifference);
}
