// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The claims workers hold on images (ImageClaimFile.h) as the image builder
// asks for them (image/ImageClaim.h).

#include "image/ImageClaim.h"

#include <cstdint>
#include <memory>
#include <string>

// The builder's TImageClaimer: a claim file beside the image.
std::unique_ptr<IImageClaim> ClaimImageByFile(const std::string &AImagePath, std::int64_t ATimeoutSeconds,
                                              const std::string &AFolder);
