// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The user's settings: an INI file in the user's configuration folder
// (<config>/Ostrail/Ostrail.ini), read as sectioned text values. Booleans are
// stored as the texts "1" and "0".

#include <QString>

#include <memory>
#include <stdexcept>

class QSettings;
class QTemporaryDir;

inline const QString SettingsSection = QStringLiteral("Ostrail");
inline const QString SettingISOPath = QStringLiteral("ISOPath");
inline const QString SettingForceBDMVFolder = QStringLiteral("ForceBDMVFolder");
inline const QString SettingSpaceToDot = QStringLiteral("SpaceToDot");
inline const QString SettingVolumeNameFromMovie = QStringLiteral("VolumeNameFromMovie");
inline const QString SettingVerifyAfterWrite = QStringLiteral("VerifyAfterWrite");
inline const QString SettingKeepGoing = QStringLiteral("KeepGoing");
inline const QString SettingSkipExisting = QStringLiteral("SkipExisting");
// The size limit as the user gave it ("BD-25", "23.3GiB"); empty: none.
inline const QString SettingMaxImageSize = QStringLiteral("MaxImageSize");

class ESettingsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TSettingsStore {
public:
  // The store in the user's configuration folder.
  TSettingsStore();
  // The store below AConfigFolder instead (tests, portable set-ups).
  explicit TSettingsStore(const QString &AConfigFolder);
  ~TSettingsStore();

  QString FileName() const;
  // ADefault when the section is missing or the value is not text (a number,
  // a list or a byte array written by hand); empty text when only the value
  // is missing.
  QString ReadString(const QString &ASection, const QString &AName, const QString &ADefault) const;
  // ADefault when the value is missing or not an integer; else true for any
  // integer but 0.
  bool ReadBool(const QString &ASection, const QString &AName, bool ADefault) const;
  void WriteString(const QString &ASection, const QString &AName, const QString &AValue);
  void WriteBool(const QString &ASection, const QString &AName, bool AValue);
  // Writes pending changes to disk; throws ESettingsError naming the file
  // when that fails. A damaged file (one that could not be read in full, or
  // one far larger than this program ever writes) is replaced by a sound one.
  void Flush();

  // A settings file larger than this is not read at all: it gives the
  // defaults, as a damaged one does (the program writes a few hundred bytes).
  static constexpr qint64 MaxFileSize = 1024 * 1024;

private:
  void UseScratchFileFor(const QString &AOversizedFile);
  void ReplaceOversizedFile() const;

  std::unique_ptr<QSettings> FSettings;
  // Only for an oversized file: the values live in a scratch file until
  // Flush replaces the oversized one with them.
  std::unique_ptr<QTemporaryDir> FScratch;
  QString FOversizedFile;
};
