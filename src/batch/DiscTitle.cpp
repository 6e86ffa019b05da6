// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/DiscTitle.h"

#include "batch/BDMVStructure.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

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

bool IsXmlCharacter(std::uint32_t ACode)
{
  return ACode == 0x9 || ACode == 0xA || ACode == 0xD || (ACode >= 0x20 && ACode <= 0xD7FF) ||
         (ACode >= 0xE000 && ACode <= 0xFFFD) || (ACode >= 0x10000 && ACode <= 0x10FFFF);
}

// The character reference at AAt ("&#65;", "&#x41;") and its length; nothing
// when there is none there.
std::optional<std::pair<std::uint32_t, qsizetype>> CharacterReference(const QByteArray &AXml, qsizetype AAt)
{
  if (!AXml.mid(AAt, 2).startsWith("&#"))
    return std::nullopt;
  const qsizetype end = AXml.indexOf(';', AAt);
  if (end < 0 || end - AAt > 12)
    return std::nullopt;
  QByteArray digits = AXml.mid(AAt + 2, end - AAt - 2);
  int base = 10;
  if (digits.startsWith('x')) {
    digits.remove(0, 1);
    base = 16;
  }
  bool ok = false;
  const uint code = digits.toUInt(&ok, base);
  if (!ok)
    return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(code), end + 1 - AAt);
}

// XML forbids most control characters and U+FFFE, U+FFFF, as they are and as
// character references; the reader would stop at the first, cutting the
// title there. They are left out instead, as a label leaves out control
// characters. Disc library files are UTF-8 (a UTF-16 one is left alone).
QByteArray WithoutForbiddenCharacters(const QByteArray &AXml)
{
  if (AXml.startsWith("\xFF\xFE") || AXml.startsWith("\xFE\xFF"))
    return AXml;
  QByteArray kept;
  kept.reserve(AXml.size());
  for (qsizetype i = 0; i < AXml.size();) {
    const auto byte = static_cast<unsigned char>(AXml[i]);
    if (byte < 0x20 && !IsXmlCharacter(byte)) {
      ++i;
    } else if (byte == 0xEF && AXml.mid(i + 1, 2) == "\xBF\xBE") {
      i += 3;
    } else if (byte == 0xEF && AXml.mid(i + 1, 2) == "\xBF\xBF") {
      i += 3;
    } else if (const auto reference = CharacterReference(AXml, i); reference && !IsXmlCharacter(reference->first)) {
      i += reference->second;
    } else {
      kept.append(AXml[i]);
      ++i;
    }
  }
  return kept;
}

// The text of the first <name> inside a <title>, whatever the namespace
// prefix; empty when there is none or the file is damaged before it.
QString TitleIn(const QString &AFile)
{
  QFile file(AFile);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QXmlStreamReader reader(WithoutForbiddenCharacters(file.read(MaxMetaFileSize)));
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
