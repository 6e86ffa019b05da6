// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

// The names the Desktop Notifications Specification gives the service.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

void NotifyDesktop(const QString &ASummary, const QString &ABody)
{
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return;
  QDBusMessage notify = QDBusMessage::createMethodCall(Service, ObjectPath, Service, QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon (the icon theme's name), summary, body,
  // actions, hints, expire_timeout (-1: the server's default).
  notify << QStringLiteral("Ostrail") << 0u << QStringLiteral("org.example.ostrail") << ASummary << ABody
         << QStringList() << QVariantMap() << -1;
  // No answer is awaited: a missing service answers with an error nobody
  // needs to read, and the window never waits for the bus.
  bus.send(notify);
}
