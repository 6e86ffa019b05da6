// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whose image an image is, and whether it is up to date, told the same way
// wherever it is asked (a batch's --skip-existing, an image another worker
// finished, `image` over an earlier image):
//
// - An image with a record (ImageRecord.h) is the image of the movie its
//   record names, and of no other, whatever its tree looks like.
// - An image without one (an earlier version's, another program's) is a
//   movie's when its tree (names, sizes, modification times) is exactly the
//   movie folder's as the build would write it; it proves no other movie.
// - Up to date: this movie's image, made with the same options (its record's
//   digest), whose tree is the folder's as the build would write it now.
//   An image without a record is up to date when its tree is.

#include "image/IsoBuilder.h"

#include <optional>
#include <string>

// The image builder's TImageOwner: whose image stands at ARequest.Image.
TImageOwnerAnswer ImageOwner(const TImageCheckRequest &ARequest);

// The image builder's TImageMatch: none when the image at ARequest.Image
// is up to date for ARequest.Folder, else the first difference.
std::optional<std::string> ImageUpToDateDifference(const TImageCheckRequest &ARequest);

// Gives ABuilder this room's claims, record, owner and up-to-date rule, so
// that every front-end that builds images claims, records and recognises
// them alike.
void UseCatalog(IIsoBuilder &ABuilder);
