#include "settings/SettingsStore.h"

#include <QFile>
#include <QSettings>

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

} // namespace

TSettingsStore::TSettingsStore()
    : FSettings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, OrganisationName,
                                            ApplicationName))
{
}

TSettingsStore::TSettingsStore(const QString &AConfigFolder)
    : FSettings(std::make_unique<QSettings>(
          AConfigFolder + u'/' + OrganisationName + u'/' + ApplicationName + QStringLiteral(".ini"),
          QSettings::IniFormat))
{
}

TSettingsStore::~TSettingsStore() = default;

QString TSettingsStore::FileName() const
{
  return FSettings->fileName();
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
