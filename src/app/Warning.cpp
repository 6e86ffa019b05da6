// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Warning.h"

#include <QMessageBox>

void ShowWarning(const QString &AText)
{
  QMessageBox box(QMessageBox::Warning, CaptionHint, AText, QMessageBox::Ok);
  box.exec();
}
