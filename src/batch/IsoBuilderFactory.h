// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a batch run obtains its one image builder. Tests hand in scripted builders.

#include "image/IsoBuilder.h"

#include <functional>
#include <memory>

using TIsoBuilderFactory = std::function<std::shared_ptr<IIsoBuilder>()>;

// A TIsoBuilder over the UDF writer.
std::shared_ptr<IIsoBuilder> CreateIsoBuilder();
