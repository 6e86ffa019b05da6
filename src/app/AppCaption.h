// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>

// The program's name in the window's title (before the version) and in the
// About box, in the window's language.
inline QString AppCaption()
{
  return QCoreApplication::translate("AppCaption", "批量Ostrail工具");
}
