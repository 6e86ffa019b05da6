// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Warning.h"

#include <QCoreApplication>
#include <QMessageBox>

void ShowWarning(const QString &AText)
{
  // CaptionHint is only marked for translation; it is looked up here, at run time.
  QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("ShowWarning", CaptionHint), AText,
                  QMessageBox::Ok);
  box.exec();
}
