// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageFileName.h"

#include "catalog/NativePath.h"
#include "udf/CombiningMarks.h"

#include <vector>

namespace {

// The root folder "/" (and "." or "..", which name no folder of their own)
// give no usable name: such a movie is named after the volume it becomes.
bool IsNameless(const QString &AName)
{
  return AName.isEmpty() || AName == u"." || AName == u"..";
}

// The characters of AName. A lone surrogate stays as it is: it stands for
// a byte of a name that is no UTF-8 (FromNativePath), which toUcs4() would
// turn into U+FFFD, changing the name and counting three bytes for one.
std::vector<char32_t> CodePoints(const QString &AName)
{
  std::vector<char32_t> codes;
  codes.reserve(static_cast<std::size_t>(AName.size()));
  for (qsizetype i = 0; i < AName.size(); ++i) {
    const QChar unit = AName.at(i);
    if (unit.isHighSurrogate() && i + 1 < AName.size() && AName.at(i + 1).isLowSurrogate()) {
      codes.push_back(QChar::surrogateToUcs4(unit, AName.at(i + 1)));
      ++i;
    } else {
      codes.push_back(unit.unicode());
    }
  }
  return codes;
}

// A name the file system could not store whole (a folder name of 250 bytes
// and more, numbered) is cut at the last character boundary that fits.
QString FittedName(const QString &AName)
{
  if (ToNativePath(AName).size() <= MaxImageStemBytes)
    return AName;
  const std::vector<char32_t> codes = CodePoints(AName);
  std::size_t bytes = 0;
  std::size_t fits = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    bytes += ToNativePath(QString::fromUcs4(&codes[i], 1)).size();
    if (bytes > MaxImageStemBytes)
      break;
    if (i + 1 == codes.size() || !udf::ContinuesCharacter(codes[i + 1]))
      fits = i + 1;
  }
  return QString::fromUcs4(codes.data(), static_cast<qsizetype>(fits));
}

} // namespace

QString DeriveImageName(const QString &AMovieFolder, bool ASpaceToDot)
{
  QString name = AMovieFolder.mid(AMovieFolder.lastIndexOf(u'/') + 1);
  if (IsNameless(name))
    return VolumeName;
  name.replace(QStringLiteral("  "), QStringLiteral(" "));
  name.replace(QStringLiteral(". "), QStringLiteral("."));
  name.replace(QStringLiteral(" ."), QStringLiteral("."));
  if (ASpaceToDot)
    name.replace(u' ', u'.');
  return FittedName(name);
}

QString ImageNameKey(const QString &AName)
{
  return AName.toCaseFolded();
}

QString NumberedImageName(const QString &AName, int ANumber)
{
  if (ANumber <= 1)
    return AName + QStringLiteral(".iso");
  return AName + QStringLiteral(" (%1).iso").arg(ANumber);
}
