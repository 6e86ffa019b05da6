// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/MovieLabel.h"

#include "batch/DiscTitle.h"
#include "batch/ImageName.h"
#include "udf/VolumeLabel.h"

namespace {

// Lone surrogates (bytes of a name that is not UTF-8) and characters beyond
// the Basic Multilingual Plane come out as code points that HoldableLabel
// leaves out.
std::u32string CodePoints(const QString &AText)
{
  std::u32string points;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText[i];
    if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
      points.push_back(QChar::surrogateToUcs4(c, AText[i + 1]));
      ++i;
    } else {
      points.push_back(c.unicode());
    }
  }
  return points;
}

} // namespace

QString UdfLabelText(const QString &AText)
{
  const std::u32string label =
      udf::FittingLabel(udf::HoldableLabel(CodePoints(AText)), udf::LogicalVolumeIdentifierSize);
  return QString::fromUcs4(label.data(), static_cast<qsizetype>(label.size()));
}

QString MovieVolumeLabel(const QString &AMovieFolder, bool ASpaceToDot)
{
  for (const QString &candidate : {DiscTitle(AMovieFolder), DeriveImageName(AMovieFolder, ASpaceToDot)}) {
    const QString label = UdfLabelText(candidate).trimmed();
    if (!label.isEmpty())
      return label;
  }
  return VolumeName;
}
