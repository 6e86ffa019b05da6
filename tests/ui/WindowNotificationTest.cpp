// SPDX-License-Identifier: GPL-3.0-or-later
// A run that ends while the window is not active tells the desktop, through
// the standard notification service on the session bus; without a bus (a
// minimal system) it ends as quietly as before. One process per case: the
// session bus is looked up once per process. OSTRAIL_SESSION_BUS=1 says
// the test runs inside a private session bus (dbus-run-session).
#include "FormFixture.h"
#include "QStringPrinter.h"
#include "batch/JobRow.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVariantMap>

using namespace JobRow;

namespace {

// Stands in for the desktop's notification server.
class TFakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  QStringList FSeen; // "<app>|<summary>|<body>"

public slots:
  uint Notify(const QString &AAppName, uint, const QString &, const QString &ASummary, const QString &ABody,
              const QStringList &, const QVariantMap &, int)
  {
    FSeen.append(AAppName + u'|' + ASummary + u'|' + ABody);
    return static_cast<uint>(FSeen.size());
  }
};

bool InSessionBus()
{
  return qEnvironmentVariable("OSTRAIL_SESSION_BUS") == u"1";
}

class WindowNotificationTest : public TFormFixture {
protected:
  // A run of one movie, ended while another window is the active one.
  void RunWhileAway()
  {
    ListMovies({"film"});
    Form().edtISOPath->setText(Path("out"));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    ASSERT_FALSE(Form().isActiveWindow());
    SpinEventLoop();
    QMetaObject::invokeMethod(Form().btnStart, &QPushButton::click, Qt::QueuedConnection);
    SpinEventLoop(1500);
    ASSERT_EQ(Column(ColDone), QStringList{"100%"});
  }
};

TEST_F(WindowNotificationTest, ARunThatEndsOutOfSightIsAnnouncedOnTheDesktop)
{
  if (!InSessionBus())
    GTEST_SKIP() << "needs a session bus of its own: run under dbus-run-session with OSTRAIL_SESSION_BUS=1";
  QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notifications"));
  ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
  TFakeNotifications fake;
  ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

  RunWhileAway();

  QTRY_COMPARE_WITH_TIMEOUT(fake.FSeen.size(), 1, 5000);
  EXPECT_EQ(fake.FSeen[0], QStringLiteral("Ostrail|Ostrail执行结束|1/1 部电影已完成"));
  server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

TEST_F(WindowNotificationTest, WithoutTheServiceOrABusTheRunEndsAsAlways)
{
  // No server on the bus, or no bus at all: the end message and nothing else.
  RunWhileAway();
  SpinEventLoop(300);
  EXPECT_EQ(FModals.Boxes(), QStringList{QStringLiteral("提示|Ostrail执行结束")});
}

} // namespace

#include "WindowNotificationTest.moc"
