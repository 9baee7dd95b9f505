// The real freedesktop notifier against a stand-in notification server on
// the private session bus: what the desktop receives when the Quelta tunnel
// cannot be recovered.
#include "platform/linux/freedesktop_notifier.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "system/notification_service.h"
#include "system/tunnel_notices.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

// Serves org.freedesktop.Notifications and records each Notify call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // What arrived and what was answered, side by side: a later call's replacesId can be held
    // against the id an earlier call was given. The actions and hints of a call are not kept.
    struct Call {
        QString appName, icon, summary, body;
        int expire = 0;
        // Zero means a new notification; any other value names the one to replace.
        uint replacesId = 0;
        uint id = 0; // the number this server gave it
    };
    // The list grows from one test function to the next because the server lives as long as the
    // test object, so a test that counts calls needs it empty at its start.
    QList<Call> calls;

public slots:
    // Qt derives the D-Bus signature from these parameter types (uint is u, QStringList is as,
    // QVariantMap is a{sv}). A changed type or order would no longer match what a client of this
    // interface sends.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int expireTimeout) {
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        // As the desktop does: a replaced notification keeps its number.
        const uint id = replacesId ? replacesId : uint(calls.size() + 1000);
        // The number is worked out before this append: with an empty list a new notification gets
        // 1000, and one that arrives after two recorded calls gets 1002. Zero is never handed out,
        // so a client can keep it for "none yet".
        calls.append({appName, icon, summary, body, expireTimeout, replacesId, id});
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class NotificationDbusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Without a bus there is nobody to serve, and a skip here skips all the test functions
        // below.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the private session bus of scripts/test");
        // The server gets a named connection of its own, so a client on the shared sessionBus()
        // connection meets it as another peer on the bus.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")));
        QVERIFY(bus->isConnected());
        // The object goes up before the name is claimed, so a client that sees the name also finds
        // the object behind it. ExportAllSlots is what publishes Notify and GetCapabilities.
        QVERIFY(bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                    QDBusConnection::ExportAllSlots));
        // Claiming the name fails when another program on this bus already owns it, which is why
        // the bus error is printed.
        QVERIFY2(bus->registerService(QStringLiteral("org.freedesktop.Notifications")),
                 qPrintable(bus->lastError().message()));
    }
    void cleanupTestCase() {
        // The pointer is still null when initTestCase left at its skip. Otherwise the set-up is
        // undone in reverse: name, object, connection.
        if (bus) {
            bus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        }
    }

    void seventhFailureReachesTheDesktop() {
        TestPlatform tp;
        Platform::Parts parts;
        parts.notifier = std::make_shared<FreedesktopNotifier>();
        Platform::install(std::move(parts));
        NotificationService::resetForTests();
        AppLogService::resetForTests();

        test::await(NotificationService::init());
        QVERIFY(NotificationService::initialized());
        // The locale is "de", yet the texts compared below are the English ones.
        NotificationService::setLocale("de");
        // Six failures return false and send nothing; the seventh returns true and sends one
        // Notify. The empty list checked after the loop relies on this function running before the
        // others that send.
        for (int i = 0; i < 6; ++i)
            QVERIFY(!test::await(NotificationService::recordFailure()));
        QVERIFY(server.calls.isEmpty());
        QVERIFY(test::await(NotificationService::recordFailure()));

        QCOMPARE(server.calls.size(), 1);
        QCOMPARE(server.calls[0].appName, QStringLiteral("Quelta"));
        QCOMPARE(server.calls[0].summary, QStringLiteral("Quelta — Tunnel down"));
        QCOMPARE(server.calls[0].body, QStringLiteral("Could not recover the VPN connection."));
        // The buffer was reset above, so an error found here was logged during this test, for
        // instance while sending.
        for (const auto &e : AppLogService::getBuffer())
            QVERIFY2(e.level != LogLevel::error, qPrintable(e.message));
        NotificationService::resetForTests();
    }

    // Calls the notifier directly, without the service, to see that non-ASCII text crosses the bus
    // unchanged. It reads last() because the list may still hold the call of the test before.
    void spanishTextsReachTheDesktop() {
        FreedesktopNotifier notifier;
        test::await(notifier.show("1001", QStringLiteral("Quelta — Túnel caído"), QStringLiteral("¿ñ?")));
        QCOMPARE(server.calls.last().summary, QStringLiteral("Quelta — Túnel caído"));
        QCOMPARE(server.calls.last().body, QStringLiteral("¿ñ?"));
    }

    // What happens to the tunnel reaches the desktop, one notification per
    // kind that the next one replaces: a drop (its cause in words), the
    // block that follows, the reconnect; the session the server ended has
    // its own. The client's own changes say nothing; turned off, nothing
    // reaches the desktop.
    void tunnelNoticesReachTheDesktop_data() {
        QTest::addColumn<QString>("scene");
        // An empty list means that the scene must send nothing.
        QTest::addColumn<QStringList>("expected"); // summary | body, in order
        QTest::newRow("drop, block, reconnect")
            << "drop-block-reconnect"
            << QStringList{
                   "Quelta: the VPN dropped|The VPN server stopped answering.",
                   "Quelta: traffic blocked|The VPN server stopped answering. Protection is on but the VPN "
                   "is not connected: nothing leaves until you connect again or turn protection off.",
                   "Quelta: VPN connected again|Your traffic goes through the VPN again."};
        QTest::newRow("drop with the network gone")
            << "network-gone"
            << QStringList{"Quelta: the VPN dropped|The network connection "
                           "was lost."};
        QTest::newRow("helper stopped")
            << "helper-gone" << QStringList{"Quelta: the VPN dropped|The tunnel helper stopped."};
        QTest::newRow("the user's own disconnect") << "own-disconnect" << QStringList{};
        QTest::newRow("turned off") << "turned-off" << QStringList{};
        QTest::newRow("session ended by the server")
            << "signed-out"
            << QStringList{"Quelta: signed out|The server ended your session. Sign in again to connect."};
    }
    void tunnelNoticesReachTheDesktop() {
        QFETCH(QString, scene);
        QFETCH(QStringList, expected);
        TestPlatform tp;
        Platform::Parts parts;
        parts.notifier = std::make_shared<FreedesktopNotifier>();
        Platform::install(std::move(parts));
        auto plugin = std::make_shared<FakeTunnelPlugin>();
        tp.installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        TunnelNotices::instance().resetForTests();
        TunnelNotices::instance().start();
        // Clearing also restarts the numbering: the first notification of a row gets 1000, and
        // each later one must then carry 1000 as its replacesId.
        server.calls.clear();
        tp.connectivity->setKinds({NetworkKind::wifi});

        plugin->setStatus(QStringLiteral("connected"));
        // The tunnel must be seen as up before it can drop; the wait lets this status arrive
        // before the scene changes it.
        QTest::qWait(50);
        // This scene goes on to the last branch and drops like the first row does, so the switch
        // is the one difference.
        if (scene == QLatin1String("turned-off")) TunnelNotices::setEnabled(false);
        if (scene == QLatin1String("own-disconnect")) {
            // The status change has to arrive between begin() and end() to count as the client's
            // own, hence the wait before end().
            VpnTransition::begin();
            plugin->setStatus(QStringLiteral("disconnected"));
            QTest::qWait(50);
            VpnTransition::end();
        } else if (scene == QLatin1String("network-gone")) {
            // The network goes first, so that the cause is already known when the drop is
            // reported.
            tp.connectivity->setKinds({NetworkKind::none});
            plugin->setStatus(QStringLiteral("disconnected"));
        } else if (scene == QLatin1String("helper-gone")) {
            plugin->setStatus(QStringLiteral("unknown"));
        } else if (scene == QLatin1String("signed-out")) {
            TunnelNotices::instance().sessionEndedByServer();
        } else {
            plugin->setStatus(QStringLiteral("disconnected"));
            if (scene == QLatin1String("drop-block-reconnect")) {
                // Each step waits for its notification before the next one starts, which keeps the
                // three in a fixed order. The third is awaited by the common check below.
                QTRY_COMPARE(server.calls.size(), 1);
                plugin->setBlocking(true);
                QTRY_COMPARE(server.calls.size(), 2);
                plugin->setBlocking(false);
                plugin->setStatus(QStringLiteral("connected"));
            }
        }
        // For an empty list this passes at once, so the wait and second count after it are the
        // real check there.
        QTRY_COMPARE(server.calls.size(), expected.size());
        QTest::qWait(100); // nothing more comes
        QCOMPARE(server.calls.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(server.calls[i].summary + QLatin1Char('|') + server.calls[i].body, expected[i]);
            // The first one is new; each later one replaces it.
            QCOMPARE(server.calls[i].replacesId, i == 0 ? 0u : server.calls[0].id);
        }
        // These two outlive the row, while tp ends with this function.
        TunnelNotices::instance().resetForTests();
        VeldraVpnService::resetForTests();
    }

private:
    std::unique_ptr<QDBusConnection> bus;
    // Exported by address, so it must stay in place for as long as the object is registered.
    FakeNotificationServer server;
};

QTEST_GUILESS_MAIN(NotificationDbusTest)
#include "notification_dbus_test.moc"
