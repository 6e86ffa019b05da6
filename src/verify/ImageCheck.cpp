// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/ImageCheck.h"

#include "verify/ImageVerifier.h"

TImageCheck VerifyingImageCheck(TVerifyNoteEvent AOnNote)
{
  return [AOnNote](const TImageCheckRequest &ARequest, const TImageCheckProgress &AProgress) {
    TVerifyOptions options;
    options.ExcludedPaths = ARequest.ExcludedPaths;
    options.ExcludePatterns = ARequest.ExcludePatterns;
    options.StandardFolders = ARequest.StandardFolders;
    options.VolumeName = ARequest.VolumeName;
    const TVerifyReport report = VerifyImage(ARequest.Image, ARequest.Folder, options, AProgress);
    if (!report.Passed())
      throw EVerifyError(report.Summary(ARequest.FinalPath));
    if (AOnNote)
      for (const std::string &note : report.Notes())
        AOnNote(ARequest.FinalPath, note);
  };
}
