// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The About box: program name, version, copyright and contact lines and a
// Close button, in a fixed dialog of 456 x 186 design pixels.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// "%d.%d.%d" from the first three numbers of a dotted version ("2.0.9.248"
// gives "2.0.9"); "0.0.0" when AVersion holds no such numbers.
QString VersionText(const QString &AVersion);
// The version the program was built with (CMake's project version).
QString GetVersionText();

class TAboutForm : public QDialog {
  Q_OBJECT

public:
  explicit TAboutForm(QWidget *AParent = nullptr);

  // Shows the box modally for AAppName, centred over AOverWindow (or the
  // screen), and returns when it is closed.
  static void Execute(const QString &AAppName, QWidget *AOverWindow = nullptr);

  QLabel *lblAppName;
  QLabel *lblVersion;
  QLabel *Label3;
  QLabel *Label4;
  QPushButton *Button1;

private:
  // Every text shown whole, whatever the language and the font.
  void FitTexts();
};
