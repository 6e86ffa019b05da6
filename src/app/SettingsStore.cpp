/*
 * Keeps the program's settings in an INI file through QSettings, under keys formed as
 * section/name. The default constructor lets QSettings choose the user-scope file for organisation
 * and application "Ostrail", while the other places Ostrail/Ostrail.ini under a given folder. A
 * read falls back to its default only when the whole section is missing. Booleans are stored as
 * the text "1" or "0". Flush writes pending changes to disk and throws ESettingsError when
 * QSettings reports a failure.
 */
#include "app/SettingsStore.h"

#include <QSettings>

namespace {

const QString OrganisationName = QStringLiteral("Ostrail");
const QString ApplicationName = QStringLiteral("Ostrail");

QString Key(const QString &ASection, const QString &AName)
{
  return ASection + u'/' + AName;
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
  // A section counts as present when it holds any key or subgroup.
  FSettings->beginGroup(ASection);
  const bool sectionExists = !FSettings->childKeys().isEmpty() || !FSettings->childGroups().isEmpty();
  FSettings->endGroup();
  if (!sectionExists)
    return ADefault;
  // In an existing section, a missing name reads as an empty string, not as ADefault.
  return FSettings->value(Key(ASection, AName)).toString();
}

bool TSettingsStore::ReadBool(const QString &ASection, const QString &AName, bool ADefault) const
{
  bool isInteger = false;
  // Text that is not an integer, a missing key included, gives ADefault; "2" reads as true.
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
  FSettings->sync();
  // Status is checked after sync, so a failed write surfaces here and not at a later read.
  if (FSettings->status() != QSettings::NoError)
    throw ESettingsError("Cannot write the settings file '" + FileName().toStdString() + "'.");
}
