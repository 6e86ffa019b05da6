// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsStore.h"

#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <tuple>

namespace {

const QString OrganisationName = QStringLiteral("Ostrail");
const QString ApplicationName = QStringLiteral("Ostrail");

QString Key(const QString &ASection, const QString &AName)
{
  return ASection + u'/' + AName;
}

// Which file stands at APath: its inode and modification time. The settings
// are written to a new file that replaces the old one, so a written file
// always has a new stamp.
std::tuple<bool, ino_t, time_t, long> FileStamp(const QString &APath)
{
  struct stat info {};
  if (stat(QFile::encodeName(APath).constData(), &info) != 0)
    return {false, 0, 0, 0};
  return {true, info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

QString IniFileBelow(const QString &AConfigFolder)
{
  return AConfigFolder + u'/' + OrganisationName + u'/' + ApplicationName + QStringLiteral(".ini");
}

// QSettings reads the whole file as soon as it is made: a huge file (hundreds
// of megabytes) costs seconds and gigabytes before the first value.
bool IsOversized(const QString &APath)
{
  struct stat info {};
  return stat(QFile::encodeName(APath).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size > TSettingsStore::MaxFileSize;
}

} // namespace

TSettingsStore::TSettingsStore()
{
  // Where QSettings keeps a user's INI file on this platform.
  const QString userFile = IniFileBelow(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  if (IsOversized(userFile))
    UseScratchFileFor(userFile);
  else
    FSettings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, OrganisationName,
                                            ApplicationName);
}

TSettingsStore::TSettingsStore(const QString &AConfigFolder)
{
  const QString file = IniFileBelow(AConfigFolder);
  if (IsOversized(file))
    UseScratchFileFor(file);
  else
    FSettings = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

void TSettingsStore::UseScratchFileFor(const QString &AOversizedFile)
{
  FOversizedFile = AOversizedFile;
  FScratch = std::make_unique<QTemporaryDir>();
  FSettings = std::make_unique<QSettings>(FScratch->filePath(QStringLiteral("scratch.ini")), QSettings::IniFormat);
}

// The sound file takes the oversized one's place in one rename.
void TSettingsStore::ReplaceOversizedFile() const
{
  QFile scratch(FSettings->fileName());
  // No values written: QSettings made no file, and an empty one is sound.
  const bool hasValues = scratch.exists();
  QSaveFile target(FOversizedFile);
  const bool replaced = (!hasValues || scratch.open(QIODevice::ReadOnly)) && target.open(QIODevice::WriteOnly) &&
                        (!hasValues || target.write(scratch.readAll()) >= 0) && target.commit();
  if (!replaced)
    throw ESettingsError("Cannot write the settings file '" + FileName().toStdString() + "'.");
}

TSettingsStore::~TSettingsStore() = default;

QString TSettingsStore::FileName() const
{
  return FOversizedFile.isEmpty() ? FSettings->fileName() : FOversizedFile;
}

QString TSettingsStore::ReadString(const QString &ASection, const QString &AName, const QString &ADefault) const
{
  FSettings->beginGroup(ASection);
  const bool sectionExists = !FSettings->childKeys().isEmpty() || !FSettings->childGroups().isEmpty();
  FSettings->endGroup();
  if (!sectionExists)
    return ADefault;
  const QVariant value = FSettings->value(Key(ASection, AName));
  if (!value.isValid())
    return QString();
  return value.typeId() == QMetaType::QString ? value.toString() : ADefault;
}

bool TSettingsStore::ReadBool(const QString &ASection, const QString &AName, bool ADefault) const
{
  bool isInteger = false;
  const qlonglong value = ReadString(ASection, AName, QString()).toLongLong(&isInteger);
  return isInteger ? value != 0 : ADefault;
}

void TSettingsStore::WriteString(const QString &ASection, const QString &AName, const QString &AValue)
{
  FSettings->setValue(Key(ASection, AName), AValue);
}

void TSettingsStore::WriteBool(const QString &ASection, const QString &AName, bool AValue)
{
  WriteString(ASection, AName, AValue ? QStringLiteral("1") : QStringLiteral("0"));
}

void TSettingsStore::Flush()
{
  if (!FOversizedFile.isEmpty()) {
    FSettings->sync();
    if (FSettings->status() != QSettings::NoError || !FScratch->isValid())
      throw ESettingsError("Cannot write the settings file '" + FileName().toStdString() + "'.");
    ReplaceOversizedFile();
    return;
  }
  const auto before = FileStamp(FileName());
  FSettings->sync();
  // Qt keeps reporting a file it could not read in full as a format error,
  // also after replacing it with a sound one, and then reports no write
  // failure at all: whether the file was replaced tells.
  const QSettings::Status status = FSettings->status();
  if (status == QSettings::NoError || (status == QSettings::FormatError && FileStamp(FileName()) != before))
    return;
  throw ESettingsError("Cannot write the settings file '" + FileName().toStdString() + "'.");
}
