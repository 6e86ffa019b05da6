// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The batch list: movie folder paths without trailing separator, in the
// order they were found until sorted, never two equal under the list
// comparison. One collator (the locale's, letter case ignored) decides both
// equality and order, so a sorted list never shows two rows for one entry.

#include <QCollator>
#include <QLocale>
#include <QString>
#include <QStringList>

class TBDMVFolderList {
public:
  explicit TBDMVFolderList(const QLocale &ALocale = QLocale());

  qsizetype Count() const { return FFolders.size(); }
  const QString &At(qsizetype AIndex) const { return FFolders.at(AIndex); }
  const QStringList &Folders() const { return FFolders; }

  bool Contains(const QString &AFolder) const;
  // Appends unless an equal entry is listed; the form listed first stays.
  bool AddUnique(const QString &AFolder);
  // Stable, so entries the collator finds equal keep their order.
  void Sort();
  void RemoveAt(qsizetype AIndex);
  void Clear();

private:
  bool SameEntry(const QString &AListed, const QString &AFolder) const;

  QCollator FCollator;
  QStringList FFolders;
};
