// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The check an image builder runs after writing (--verify, "写入后校验"):
// the image verified against its folder before it takes its name.

#include "image/IsoBuilder.h"

#include <functional>
#include <string>

// What a verification that passed has to say (titles found, a folder that
// is no Blu-ray), one line each.
using TVerifyNoteEvent = std::function<void(const std::string &AFinalPath, const std::string &ANote)>;

// Throws EVerifyError naming the image (by the name it was to take) and the
// first differences when the image does not hold exactly its folder.
TImageCheck VerifyingImageCheck(TVerifyNoteEvent AOnNote = {});
