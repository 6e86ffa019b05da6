// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageSizePlan.h"

#include "batch/NativePath.h"
#include "image/DiscCapacity.h"
#include "image/IsoBuilder.h"

TPlannedSize PlanImageSize(const QString &AFolder, const TImageSizeOptions &AOptions)
{
  try {
    TIsoBuilder builder;
    // The revision and label a batch gives; the label's length changes no size.
    builder.SetUDFRevision(TUDFRevision::udfRev250);
    builder.SetExcludePatterns(AOptions.ExcludePatterns);
    builder.SetStandardFolders(AOptions.StandardFolders);
    builder.SetExcludedPaths(AOptions.ExcludedPaths);
    builder.SetShareInterleaved(AOptions.ShareSsif);
    const TImagePlan plan = builder.Plan(ToNativePath(AFolder), "BDAREA");
    return {plan.Stream->Size(), QString()};
  } catch (const std::exception &AError) {
    return {-1, FromNativePath(AError.what())};
  }
}

QString DiscText(std::int64_t ABytes)
{
  if (ABytes < 0)
    return QString();
  if (const TDisc *disc = SmallestDiscFor(static_cast<std::uint64_t>(ABytes)))
    return QString::fromLatin1(disc->Name);
  return QStringLiteral("> ") + QString::fromLatin1(Discs().back().Name);
}
