// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/IsoBuilderFactory.h"

std::shared_ptr<IIsoBuilder> CreateIsoBuilder()
{
  return std::make_shared<TIsoBuilder>();
}
