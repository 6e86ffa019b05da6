// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/MovieLabel.h"

#include "batch/DiscTitle.h"
#include "batch/ImageName.h"
#include "batch/NativePath.h"
#include "udf/VolumeLabel.h"

#include <algorithm>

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

// A folder name that is not UTF-8 is most likely Latin-1 (an old rip, a
// Windows share): read that way for the label, its bytes all kept.
QString ReadableName(const QString &AName)
{
  const bool escaped = std::any_of(AName.begin(), AName.end(), [](QChar AChar) {
    return AChar.unicode() >= 0xDC80 && AChar.unicode() <= 0xDCFF;
  });
  if (!escaped)
    return AName;
  const std::string bytes = ToNativePath(AName);
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
  const QString folderName = ReadableName(DeriveImageName(AMovieFolder, ASpaceToDot));
  for (const QString &candidate : {DiscTitle(AMovieFolder), folderName}) {
    const QString label = UdfLabelText(candidate).trimmed();
    if (!label.isEmpty())
      return label;
  }
  return VolumeName;
}
