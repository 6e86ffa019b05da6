// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MD5.h"

#include <QCryptographicHash>

QString MD5Hex(const QByteArray &ABytes)
{
  // toHex gives lower-case Latin-1 digits, which toUpper turns into upper case.
  return QString::fromLatin1(QCryptographicHash::hash(ABytes, QCryptographicHash::Md5).toHex().toUpper());
}
