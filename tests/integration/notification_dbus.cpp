// The real freedesktop notifier against a stand-in notification server on
// the private session bus: what the desktop receives when the Quelta tunnel
// cannot be recovered.
#include "platform/linux/freedesktop_notifier.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fakes.h"
#include "system/notification_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

// Serves org.freedesktop.Notifications and records each Notify call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Notify fills this by position, so the order of the fields must follow the braces in its
    // append.
    struct Call {
        QString appName, icon, summary, body;
        int expire = 0;
    };
    QList<Call> calls;

public slots:
    // QtDBus matches an incoming call to a slot by name and argument types. These eight must map
    // to the standard's susssasa{sv}i, or the notifier's call finds no method.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int expireTimeout) {
        Q_UNUSED(replacesId)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        calls.append({appName, icon, summary, body, expireTimeout});
        // The size is taken after the append, so the first id is 1. The notification standard does
        // not allow 0 as an id.
        return uint(calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class NotificationDbusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the private session bus of scripts/test");
        // The server gets a named connection of its own, apart from the shared sessionBus() one,
        // so it can be closed by that name in cleanupTestCase.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")));
        QVERIFY(bus->isConnected());
        // The object goes up before the name, so whoever finds the name also finds something to
        // call.
        QVERIFY(bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY2(bus->registerService(QStringLiteral("org.freedesktop.Notifications")),
                 qPrintable(bus->lastError().message()));
    }
    void cleanupTestCase() {
        // Still null when initTestCase skipped, since Qt Test runs this cleanup even then.
        if (bus) {
            bus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        }
    }

    // Six failures stay silent and the seventh notifies. It has to run before the other test,
    // because nothing empties server.calls in between.
    void seventhFailureReachesTheDesktop() {
        TestPlatform tp;
        Platform::Parts parts;
        parts.notifier = std::make_shared<FreedesktopNotifier>();
        Platform::install(std::move(parts));
        // The service is reached through static calls, so its state would otherwise carry over
        // into the count below.
        NotificationService::resetForTests();
        AppLogService::resetForTests();

        test::await(NotificationService::init());
        QVERIFY(NotificationService::initialized());
        NotificationService::setLocale("de");
        for (int i = 0; i < 6; ++i)
            QVERIFY(!test::await(NotificationService::recordFailure()));
        QVERIFY(server.calls.isEmpty());
        QVERIFY(test::await(NotificationService::recordFailure()));

        QCOMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls[0].appName, QStringLiteral("Quelta"));
        // The locale was set to "de", yet the English title and body are expected.
        QCOMPARE(server.calls[0].summary, QStringLiteral("Quelta — Tunnel down"));
        QCOMPARE(server.calls[0].body, QStringLiteral("Could not recover the VPN connection."));
        for (const auto &e : AppLogService::getBuffer())
            QVERIFY2(e.level != LogLevel::error, qPrintable(e.message));
        NotificationService::resetForTests();
    }

    void spanishTextsReachTheDesktop() {
        FreedesktopNotifier notifier;
        // The calls pile up over the suite, so the checks look at the last one. The accents and
        // the dash must survive the bus unchanged.
        test::await(notifier.show("1001", QStringLiteral("Quelta — Túnel caído"), QStringLiteral("¿ñ?")));
        QCOMPARE(server.calls.last().summary, QStringLiteral("Quelta — Túnel caído"));
        QCOMPARE(server.calls.last().body, QStringLiteral("¿ñ?"));
    }

private:
    std::unique_ptr<QDBusConnection> bus;
    FakeNotificationServer server;
};

QTEST_GUILESS_MAIN(NotificationDbusTest)
#include "notification_dbus.moc"
