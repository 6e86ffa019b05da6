// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/DiscTitle.h"

#include "batch/BDMVStructure.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Disc library files are a few KiB; more is not one and is not read whole.
constexpr qint64 MaxMetaFileSize = 1024 * 1024;

QStringList TitleFiles(const QString &AFolder)
{
  QDir folder(AFolder);
  folder.setNameFilters({QStringLiteral("bdmt_*.xml")});
  folder.setFilter(QDir::Files | QDir::Readable | QDir::Hidden);
  QStringList names = folder.entryList();
  // entryList matches its filters case-blind; the order is by language code,
  // letter case aside as everywhere in the movie folder.
  std::sort(names.begin(), names.end(), [](const QString &A, const QString &B) {
    const int order = A.compare(B, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : A < B;
  });
  const auto english = std::find_if(names.begin(), names.end(), [](const QString &AName) {
    return AName.compare(QStringLiteral("bdmt_eng.xml"), Qt::CaseInsensitive) == 0;
  });
  if (english != names.end())
    std::rotate(names.begin(), english, english + 1);
  for (QString &name : names)
    name = folder.filePath(name);
  return names;
}

// The text of the first <name> inside a <title>, whatever the namespace
// prefix; empty when there is none or the file is damaged before it.
QString TitleIn(const QString &AFile)
{
  QFile file(AFile);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QXmlStreamReader reader(file.read(MaxMetaFileSize));
  int titleDepth = 0;
  int depth = 0;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      if (reader.name() == u"title" && titleDepth == 0) {
        titleDepth = depth;
      } else if (titleDepth != 0 && reader.name() == u"name") {
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        --depth;
        if (!text.isEmpty())
          return text;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (depth == titleDepth)
        titleDepth = 0;
      --depth;
    }
  }
  return {};
}

} // namespace

QString DiscTitle(const QString &AMovieFolder)
{
  const QString folder = FindBDMVFolder(AMovieFolder, "/BDMV/META/DL");
  if (folder.isEmpty())
    return {};
  for (const QString &file : TitleFiles(folder)) {
    const QString title = TitleIn(file);
    if (!title.isEmpty())
      return title;
  }
  return {};
}
