// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ClipExtents.h"

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <memory>

TClipExtents ReadClipExtents(const std::string &AClpiPath)
{
  const std::unique_ptr<CLPI_CL, void (*)(CLPI_CL *)> clip(bd_read_clpi(AClpiPath.c_str()), bd_free_clpi);
  TClipExtents result;
  if (!clip)
    return result;
  result.Readable = true;
  const CLPI_EXTENT_START &table = clip->extent_start;
  if (table.point)
    result.StartPoints.assign(table.point, table.point + table.num_point);
  return result;
}
