// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The 32 upper-case hexadecimal digits of the MD5 digest of ABytes, two per
// digest byte in digest order.
QString MD5Hex(const QByteArray &ABytes);
