// The connection manager through the real tunnel service (fake plug-in) and
// a loopback back end: what a connect hands to the tunnel, the marks and the
// bridge it leaves, connects that never overlap, the user's stop, and the
// dashboard's automatic reconnection.
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "quelta/app_group_bridge.h"
#include "quelta/quelta_auto_reconnect.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_local_conn_store.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "system/notification_service.h"
#include "tunnel/own_networks.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
// Used for routing, for scripting replies, for counting requests and for the expected wd_conf_url,
// so these cannot drift apart.
QString confPath(qint64 id) {
    return QStringLiteral("/api/quelta/devices/15/clients/%1/conf/").arg(id);
}
// The key allowedips is in lower case on purpose: the rewrite has to find it whatever its case.
// The Address line holds an IPv4 and an IPv6 entry, and the split tunnel rows expect a network
// derived from the IPv4 one alone.
const QString kConnConf =
    QStringLiteral("[Interface]\nPrivateKey = k\nAddress = 10.8.0.5/32, fd00::5/128\n[Peer]\n"
                   "PublicKey = p\nEndpoint = 203.0.113.2:51820\nallowedips = 0.0.0.0/0");
// With an empty localIp the field is left out altogether, so such a test covers a reply without
// local_ip and not one with an empty value.
QByteArray answer(const QString &conf, const QString &localIp) {
    QJsonObject o{{QStringLiteral("conf"), conf}};
    if (!localIp.isEmpty()) o.insert(QStringLiteral("local_ip"), localIp);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
bool logged(const QString &text) {
    for (const LogEntry &e : AppLogService::getBuffer())
        if (e.message.contains(text)) return true;
    return false;
}
// A connect that can run in the background beside the test. The outcome goes out through the
// pointer, so the caller's string must outlive the task: it becomes empty on success and the error
// text on failure. Catching here keeps the exception out of the launched task, where nobody awaits
// it.
QCoro::Task<void> connectInto(qint64 id, QString *error) {
    try {
        co_await QueltaConn::connectClient(id, false);
        *error = QString();
    } catch (const std::exception &e) {
        *error = errorText(e);
    }
}
// Counts log entries, not occurrences: an entry that holds the text twice still adds one.
int loggedCount(const QString &text) {
    int n = 0;
    for (const LogEntry &e : AppLogService::getBuffer())
        n += e.message.contains(text) ? 1 : 0;
    return n;
}
} // namespace

// The services under test keep their state in statics that outlive a test. init() therefore puts
// each of them back to a known start, and cleanup() takes off what was hooked into them, so the
// tests can run alone or in any order.
class QueltaConnTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ScopedDurations> durations;
    // Shared with the platform's tunnel. The test keeps its own handle to script the next steps
    // and to read the calls made.
    std::shared_ptr<FakeTunnelPlugin> plugin;

    // Blocks until the connect has ended. An empty string means success, so tests compare with
    // QString() for a good connect and with a text for a failed one.
    QString connectError(qint64 id, bool split) {
        try {
            test::await(QueltaConn::connectClient(id, split));
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return {};
    }
    // Walks the calls from the newest back, because other operations may follow the connect and an
    // earlier connect may precede it. Empty if the tunnel was never asked to connect.
    QString lastTunnelConf() const {
        for (auto it = plugin->calls.crbegin(); it != plugin->calls.crend(); ++it)
            if (it->op == QLatin1String("connect")) return it->arg.toString();
        return {};
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        for (int id : {4, 5, 8, 9})
            server->route("GET", confPath(id));
        server->route("GET", QStringLiteral("/api/quelta/system-status/"));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        // The scaled durations come first, so that all the set-up and resets below already run
        // under them.
        Durations d = Durations::scaled(100);
        // An hour is far longer than any test here, so the periodic check stays out of the way and
        // the tests see the watchdog just as the connect left it.
        d.queltaWatchdogTick = std::chrono::hours(1);
        d.queltaRequest = std::chrono::seconds(10); // loopback answers, however busy the machine
        durations = std::make_unique<ScopedDurations>(d);
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok"));
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        QueltaWatchdogService::resetForTests();
        // The hook goes in after the resets, so that they cannot wipe it out again; cleanup()
        // clears beforeChange.
        QueltaWatchdogService::installTunnelHook();
        QueltaConn::resetForTests();
        NotificationService::resetForTests();
        AppLogService::resetForTests();
        // done is static. Left set by a test that connected, it would make the next test's run()
        // end as skipped without trying.
        QueltaAutoReconnect::resetDone();
        // This computer's own network, away from every server LAN below.
        OwnNetworks::source() = [] {
            return QList<OwnNetworks::OwnNetwork>{{QHostAddress(QStringLiteral("172.31.9.4")), 24}};
        };
        // The journal is global and some tests compare it as a whole, so it has to start empty and
        // hold the writes of one test alone.
        AppGroupBridge::journal.clear();
        AppGroupBridge::recording = true;
        // Scripted anew for each test, which undoes the 500 or the empty configuration that an
        // earlier test gave to client 8.
        for (int id : {4, 5, 8, 9})
            server->on("GET", confPath(id),
                       StubServer::Reply{200, answer(kConnConf, QStringLiteral("192.168.1.20"))});
        server->on("GET", QStringLiteral("/api/quelta/system-status/"), StubServer::Reply{200, "{}"});
    }
    void cleanup() {
        // Recording stops first, so what the tear-down writes to the bridge is not journalled.
        AppGroupBridge::recording = false;
        QueltaWatchdogService::resetForTests();
        VeldraVpnService::beforeChange = nullptr;
        // Back to the system's own lookup; otherwise the fixed network of the last test would stay
        // in a static that outlives it.
        OwnNetworks::source() = OwnNetworks::system;
        plugin.reset();
        tp.reset();
        // Last, so that the watchdog, the plug-in and the platform are still taken down under the
        // test's durations.
        durations.reset();
    }

    // The AllowedIPs line depends on three things: whether the server's local address is private,
    // whether this computer's network overlaps the server's LAN, and whether the tunnel has an
    // IPv4 address. Each row changes one or two of them.
    void splitTunnelRewritesThePeer_data() {
        QTest::addColumn<QString>("localIp");
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>(
            "allowed"); // the AllowedIPs line handed to the tunnel, "" = kept from the server
        QTest::addColumn<QString>("bridgeAllowed"); // "-" = removed
        QTest::addColumn<QString>("ownLan");        // this computer's network
        // Nothing overlaps, so the server's local address is widened to its /24 and the tunnel's
        // /32 to its /24. Both networks go through the tunnel.
        QTest::newRow("LAN and tunnel networks, lower-case key replaced")
            << "192.168.1.20" << kConnConf << "AllowedIPs = 192.168.1.0/24, 10.8.0.0/24"
            << "192.168.1.0/24, 10.8.0.0/24"
            << "172.31.9.4/24";
        // Both sides use the same /24. Routing all of it through the tunnel would cut this
        // computer off from its own neighbours, so the LAN shrinks to the server's single address
        // as a /32.
        QTest::newRow("server LAN is ours too: only the server goes through the tunnel")
            << "192.168.1.20" << kConnConf << "AllowedIPs = 192.168.1.20/32, 10.8.0.0/24"
            << "192.168.1.20/32, 10.8.0.0/24"
            << "192.168.1.7/24";
        // The two networks are not equal: ours is a /16 that starts with 10.20, and the server's
        // 10.20.30 lies inside it. The test for a clash must be one of overlap, since comparing
        // two /24 networks would miss this.
        QTest::newRow("our wider network holds the server's LAN")
            << "10.20.30.40" << kConnConf << "AllowedIPs = 10.20.30.40/32, 10.8.0.0/24"
            << "10.20.30.40/32, 10.8.0.0/24"
            << "10.20.0.9/16";
        // A public local address describes no LAN behind the server, so it adds no route and just
        // the tunnel's network is left.
        QTest::newRow("public local address: tunnel network only")
            << "203.0.113.50" << kConnConf << "AllowedIPs = 10.8.0.0/24"
            << "10.8.0.0/24"
            << "172.31.9.4/24";
        // Without a local address and with an IPv6 tunnel address alone there is nothing to narrow
        // to. The server's line stays, the bridge value is removed, and the keep-alive is still
        // added.
        QTest::newRow("neither: keep-alive only, server line stays")
            << ""
            << QStringLiteral("[Interface]\nPrivateKey = k\nAddress = fd00::5/128\n[Peer]\nPublicKey = p\n"
                              "Endpoint = 203.0.113.2:51820\nAllowedIPs = 0.0.0.0/0")
            << "AllowedIPs = 0.0.0.0/0"
            << "-"
            << "172.31.9.4/24";
    }
    void splitTunnelRewritesThePeer() {
        QFETCH(QString, localIp);
        QFETCH(QString, conf);
        QFETCH(QString, allowed);
        QFETCH(QString, bridgeAllowed);
        QFETCH(QString, ownLan);
        // The source stays installed after this function returns, until cleanup(), so the lambda
        // holds its own copy of the text.
        OwnNetworks::source() = [ownLan] {
            const QStringList parts = ownLan.split(QLatin1Char('/'));
            return QList<OwnNetworks::OwnNetwork>{{QHostAddress(parts.at(0)), parts.at(1).toInt()}};
        };
        server->on("GET", confPath(8), StubServer::Reply{200, answer(conf, localIp)});
        QCOMPARE(connectError(8, true), QString());
        const QString sent = lastTunnelConf();
        // Had the lower-case line been left beside the new one, the count would be 2 and the peer
        // would have two lists of networks.
        QCOMPARE(sent.count(QStringLiteral("AllowedIPs"), Qt::CaseInsensitive), 1);
        QVERIFY2(sent.contains(allowed), qPrintable(sent));
        // No row's configuration contains this line, so finding it proves that the rewrite added
        // it.
        QVERIFY(sent.contains(QLatin1String("PersistentKeepalive = 25")));
        // In the journal "key=value" is a write and "-key" a removal. A removed value matters as
        // much as a written one: a list kept from an earlier connect would describe the wrong
        // networks.
        if (bridgeAllowed == QLatin1String("-"))
            QVERIFY(AppGroupBridge::journal.contains(QStringLiteral("-wd_split_allowed")));
        else
            QVERIFY(AppGroupBridge::journal.contains(QStringLiteral("wd_split_allowed=") + bridgeAllowed));
        // The watchdog keeps the text that went to the tunnel.
        QVERIFY(QueltaWatchdogService::session()->confText.contains(allowed));
    }

    void connectLeavesMarksBridgeAndWatchdog() {
        // Client 5 starts as connected and 4 as not. Connecting 8 has to lower 5, leave 4 at false
        // and raise 8, so that one client at most is marked as up.
        tp->prefs->setInt(QueltaLocalConnStore::_key(5), 1);
        tp->prefs->setInt(QueltaLocalConnStore::_key(4), 0);
        QCOMPARE(connectError(8, false), QString());
        // Without split tunnelling the text goes on as downloaded.
        QCOMPARE(QueltaWatchdogService::session()->confText, kConnConf);
        const QMap<qint64, bool> marks = test::await(QueltaLocalConnStore::readAll());
        QCOMPARE(marks, (QMap<qint64, bool>{{4, false}, {5, false}, {8, true}}));
        QCOMPARE(test::await(QueltaLocalConnStore::getActiveClientId()), std::optional<qint64>(8));
        // The last client is kept apart from the active one. Here both are 8, but the last one
        // survives a log-out and feeds the automatic reconnection.
        QCOMPARE(tp->prefs->getInt(QueltaLocalConnStore::lastKey), std::optional<qint64>(8));
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::monitoring);
        QCOMPARE(QueltaWatchdogService::session()->clientId, 8);
        const QString confUrl = server->baseUrl() + confPath(8);
        // Compared as a whole, so a missing, extra or reordered write fails. wd_enabled=1 comes
        // after the values that describe the connection: by the time the bridge says "enabled",
        // they belong to client 8.
        QCOMPARE(AppGroupBridge::journal,
                 (QStringList{"wd_local_ip=192.168.1.20", "wd_conf_url=" + confUrl, "wd_split_tunnel=0",
                              "-wd_split_allowed",
                              "wd_device_id=" + tp->prefs->getString("veldra_device_id_v1").value_or(""),
                              "wd_broken=0", "wd_enabled=1", "wd_notify=0"}));
    }

    void failedTunnelLeavesEverythingAsItWas() {
        tp->prefs->setInt(QueltaLocalConnStore::_key(5), 1);
        tp->prefs->setInt(QueltaLocalConnStore::activeKey, 5);
        // The failure comes from the plug-in, after the configuration was fetched, so this is the
        // latest point at which a connect can fail before it leaves marks.
        plugin->script(QStringLiteral("connect"), FakeTunnelPlugin::Step::fail(QStringLiteral("BOOM")));
        QVERIFY(!connectError(8, false).isEmpty());
        // Client 5 keeps both its mark and its place as the active one: the old marks are not
        // lowered before the new tunnel is up.
        QCOMPARE(test::await(QueltaLocalConnStore::readAll()), (QMap<qint64, bool>{{5, true}}));
        QCOMPARE(tp->prefs->getInt(QueltaLocalConnStore::activeKey), std::optional<qint64>(5));
        // wd_local_ip is written before the tunnel is tried and stays after the failure. The other
        // bridge values wait for a success.
        QCOMPARE(AppGroupBridge::journal, QStringList{"wd_local_ip=192.168.1.20"});
        QVERIFY(!QueltaWatchdogService::desired());
        // A failed connect must not leave a transition open, either as an active flag or as a
        // depth above zero.
        QVERIFY(!VpnTransition::active.value() || VpnTransition::depth() == 0);
    }

    void emptyConfigurationNeverReachesTheTunnel() {
        server->on("GET", confPath(8), StubServer::Reply{200, R"({"conf":""})"});
        QCOMPARE(connectError(8, false), QStringLiteral("Conf vacío"));
        // Refused between the download and the tunnel: the plug-in has not seen a single connect.
        QCOMPARE(plugin->count(QStringLiteral("connect")), 0);
    }

    void overtakenConnectTakesItsTunnelDown() {
        // The section's 35 s bound ran out while the tunnel was still coming
        // up; the user then connects another client. The first connect must
        // neither overlap the second nor leave its marks or tunnel behind.
        Durations d = Durations::get();
        // Well above the 300 ms that the scripted connect takes, so the plug-in's time limit
        // cannot end the first connect before the cancel does.
        d.pluginConnect = std::chrono::seconds(10);
        ScopedDurations slowPlugin(d);
        int inFlight = 0, maxInFlight = 0;
        plugin->script(QStringLiteral("connect"),
                       FakeTunnelPlugin::Step::ok().after(std::chrono::milliseconds(300)));
        // Each connect adds one and a disconnect brings the count back to zero. Connect 5,
        // disconnect, connect 9 gives 1, 0, 1 and a maximum of 1; a second connect without the
        // disconnect in between would give 2.
        plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("connect")) maxInFlight = std::max(maxInFlight, ++inFlight);
            if (c.op == QLatin1String("disconnect")) inFlight = 0;
        };
        QString firstError = QStringLiteral("<running>");
        // Launched and not awaited, since the test has to act while this connect is still inside
        // the plug-in. firstError outlives it: the test waits below for its final text.
        launch(connectInto(5, &firstError));
        // The cancel must hit a connect that has reached the plug-in; any earlier and there would
        // be no tunnel to take down.
        QTRY_COMPARE(plugin->count(QStringLiteral("connect")), 1);
        QueltaConn::cancelPendingConnect(); // the roll-back after the bound
        // The cancel does not end the connect at once. It stays pending until the plug-in has
        // answered and its tunnel is down, and that is what the next connect waits for.
        QVERIFY(QueltaConn::connectPending());
        QCOMPARE(connectError(9, false), QString());
        // Polled, because the first task may report its end a little after the second connect has
        // returned.
        QTRY_COMPARE(firstError, QStringLiteral("Conexión cancelada"));
        QCOMPARE(maxInFlight, 1);
        // Client 5 has no entry at all, not even a false one: the cancelled connect stopped before
        // writing marks.
        QCOMPARE(test::await(QueltaLocalConnStore::readAll()), (QMap<qint64, bool>{{9, true}}));
        QCOMPARE(QueltaWatchdogService::session()->clientId, 9);
        // The clean-up of the first connect must not reach the tunnel that the second one brought
        // up.
        QCOMPARE(plugin->statusText, QStringLiteral("connected"));
    }

    void userStopHoldsBackAutoReconnect() {
        QCOMPARE(connectError(8, false), QString());
        // Takes the tunnel down without saying who wanted it. The next call records it as the
        // user's wish, and that record is what holds the reconnection back.
        test::await(VeldraVpnService::disconnect());
        test::await(QueltaConn::markUserStopped());
        QCOMPARE(test::await(QueltaLocalConnStore::readAll()), (QMap<qint64, bool>{{8, false}}));
        QCOMPARE(test::await(QueltaLocalConnStore::getActiveClientId()), std::nullopt);
        QVERIFY(AppGroupBridge::journal.endsWith(QStringLiteral("wd_enabled=0")));
        QVERIFY(!QueltaWatchdogService::desired());

        // Returning to the foreground (twice) brings nothing back.
        QueltaAutoReconnect reconnect;
        // The earlier connect has already been counted, so the check below compares with this
        // number and not with zero.
        const int connects = plugin->count(QStringLiteral("connect"));
        // Run twice because the first run must not use up the stop.
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::userStopped);
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::userStopped);
        QCOMPARE(plugin->count(QStringLiteral("connect")), connects);
        // The user's own connect lifts it.
        QCOMPARE(connectError(8, false), QString());
        // This time without markUserStopped(): a tunnel that is down for another reason does get
        // reconnected, and the run below ends as connected.
        test::await(VeldraVpnService::disconnect());
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::connected);
    }

    // A stop holds for the run it was made in; the next start of the program
    // reconnects the last client. A stop that an earlier version kept in the
    // preferences does not hold either, and goes.
    void userStopLastsForThisRunOnly_data() {
        QTest::addColumn<bool>("stoppedThisRun");
        QTest::addColumn<bool>("keptByEarlierVersion");
        QTest::newRow("stopped, then a restart") << true << false;
        QTest::newRow("stop kept in the preferences by an earlier version") << false << true;
    }
    // Both rows end in the same state: client 8 is connected again and the preferences hold no
    // stop.
    void userStopLastsForThisRunOnly() {
        QFETCH(bool, stoppedThisRun);
        QFETCH(bool, keptByEarlierVersion);
        QCOMPARE(connectError(8, false), QString());
        test::await(VeldraVpnService::disconnect());
        if (stoppedThisRun) test::await(QueltaConn::markUserStopped());
        if (keptByEarlierVersion) tp->prefs->setBool(QueltaConn::userStoppedKey, true);
        // A new run: what lives in memory is gone, the preferences stay.
        QueltaConn::resetForTests();
        // The done flag lives in memory too; left as it was, it could turn the run below into a
        // skip.
        QueltaAutoReconnect::resetDone();
        QueltaAutoReconnect reconnect;
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::connected);
        QCOMPARE(QueltaWatchdogService::session()->clientId, 8);
        // In the first row this shows that a stop is not written to the preferences, in the second
        // that the stored one is deleted and cannot count on a later start.
        QVERIFY(!tp->prefs->contains(QueltaConn::userStoppedKey));
    }

    void markUserStoppedWithoutActiveClient() {
        // With no active client there is no mark to lower. The bridge is still told to stop, and
        // no false entry is made up for a client.
        test::await(QueltaConn::markUserStopped());
        QCOMPARE(AppGroupBridge::journal, QStringList{"wd_enabled=0"});
        QVERIFY(test::await(QueltaLocalConnStore::readAll()).isEmpty());
    }

    void logOutForgetsMarksButNotTheLastClient() {
        QCOMPARE(connectError(8, false), QString());
        // A mark of a client that is not connected, and below it a key whose ending is not a
        // number: the log-out has to cope with more than the active client's own mark.
        tp->prefs->setInt(QueltaLocalConnStore::_key(5), 0);
        tp->prefs->setInt(QStringLiteral("quelta_conn_15_x"), 1);
        test::await(QueltaConn::markUserDisconnected());
        test::await(QueltaConn::clearLocalUiStateOnLogout());
        QVERIFY(test::await(QueltaLocalConnStore::readAll()).isEmpty());
        QVERIFY(!tp->prefs->contains(QueltaLocalConnStore::activeKey));
        // Kept on purpose, so that a later session can still reconnect the client used last.
        QCOMPARE(test::await(QueltaConn::getLastClientId()), std::optional<qint64>(8));
        // Logging out is not the same as the user's stop: reconnection is not held back
        // afterwards.
        QVERIFY(!test::await(QueltaConn::userSuppressedReconnect()));
    }

    void lastClientId_data() {
        QTest::addColumn<int>("last"); // 0 = absent
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("expected");
        QTest::newRow("last wins") << 3 << 7 << 3;
        QTest::newRow("only active") << 0 << 7 << 7;
        QTest::newRow("neither") << 0 << 0 << 0;
    }
    // Absent is written as 0 in both directions: a 0 in the row leaves the key unset, and
    // value_or(0) turns a missing result back into 0. No row can therefore use 0 as a real id.
    void lastClientId() {
        QFETCH(int, last);
        QFETCH(int, active);
        QFETCH(int, expected);
        if (last) tp->prefs->setInt(QueltaLocalConnStore::lastKey, last);
        if (active) tp->prefs->setInt(QueltaLocalConnStore::activeKey, active);
        QCOMPARE(test::await(QueltaConn::getLastClientId()).value_or(0), expected);
    }

    void autoReconnectTriesThreeTimes() {
        tp->prefs->setInt(QueltaLocalConnStore::lastKey, 8);
        // The download itself fails, so the attempts end before the tunnel and can be counted by
        // the requests to this path.
        server->on("GET", confPath(8), StubServer::Reply{500, "down"});
        QueltaAutoReconnect reconnect;
        QList<std::optional<qint64>> busy;
        // The listener lasts as long as s does, so s must stay in scope during the run.
        Subscription s =
            QueltaConn::autoReconnectBusyClient.listen([&](const std::optional<qint64> &v) { busy << v; });
        QCOMPARE(test::await(reconnect.run({}, QStringLiteral("Túnel caído"))),
                 QueltaAutoReconnect::Outcome::exhausted);
        // One matching log entry per attempt, besides the separate entry with the last error once
        // the attempts are used up.
        QCOMPARE(loggedCount(QStringLiteral("Auto-reconnect intento")), 3);
        QVERIFY(logged(QStringLiteral("Auto-reconnect intento 3 falló: client conf HTTP 500: down")));
        QVERIFY(logged(QStringLiteral("Auto-reconnect agotado: client conf HTTP 500: down")));
        QCOMPARE(server->requestsTo(confPath(8)).size(), 3);
        // Set once at the start and cleared once at the end: the screen shows one busy period over
        // three attempts, with no flicker in the pauses.
        QCOMPARE(busy, (QList<std::optional<qint64>>{8, std::nullopt}));
        // The reason passed to run() becomes the body of the notification.
        QVERIFY(AppGroupBridge::journal.contains(QStringLiteral("wd_notif_body=Túnel caído")));
        QVERIFY(!QueltaAutoReconnect::done);
        // Not done: the next return to the foreground tries again, and succeeds.
        server->on("GET", confPath(8), StubServer::Reply{200, answer(kConnConf, {})});
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::connected);
        QVERIFY(QueltaAutoReconnect::done);
        // After a success the flag ends further runs at once, even with the same object.
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::skipped);
    }

    void autoReconnectWaitsLongerAfterEachFailure() {
        // The pauses come from Durations: 1, 2 and 3 steps after the first,
        // second and third failure. The second attempt must not start within
        // a fraction of a step, and the whole run must take at least the six
        // steps before it ends (the flow ends here: none is left waiting).
        Durations d = Durations::get();
        // Long enough to tell a pause from ordinary delays on a busy machine, which the scaled
        // value from init() might not be.
        d.queltaAutoReconnectStep = std::chrono::milliseconds(500);
        ScopedDurations scoped(d);
        tp->prefs->setInt(QueltaLocalConnStore::lastKey, 8);
        server->on("GET", confPath(8), StubServer::Reply{500, "down"});
        QueltaAutoReconnect reconnect;
        std::optional<QueltaAutoReconnect::Outcome> outcome;
        // The lambda has no captures and takes pointers instead. A coroutine's frame copies its
        // parameters, but captures would stay in the temporary closure, which is gone when this
        // statement ends while the coroutine still runs.
        launch([](QueltaAutoReconnect *r,
                  std::optional<QueltaAutoReconnect::Outcome> *out) -> QCoro::Task<void> {
            *out = co_await r->run({}, std::nullopt);
        }(&reconnect, &outcome));
        QTRY_COMPARE(loggedCount(QStringLiteral("Auto-reconnect intento")), 1);
        // Measured from the first failure, the pauses are 500, 1000 and 1500 ms, 3000 in all. The
        // bound below takes off a tenth for early timers and 60 ms for the late start of the
        // clock: 2700 - 60 = 2640 ms.
        QElapsedTimer sinceFirstFailure;
        sinceFirstFailure.start();
        // 150 ms is well inside the first pause of 500, so a second request seen now would mean
        // that the pause was not kept.
        test::spin(150);
        QCOMPARE(server->requestsTo(confPath(8)).size(), 1);
        QVERIFY(reconnect.running());
        // The default limit of the polling macros is 5 s, too near to the 3 s of pauses on a slow
        // machine.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QCOMPARE(*outcome, QueltaAutoReconnect::Outcome::exhausted);
        QCOMPARE(server->requestsTo(confPath(8)).size(), 3);
        // The first pause had begun up to one poll (50 ms) before it was
        // seen, and Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(sinceFirstFailure.elapsed() >= 6 * 500 * 9 / 10 - 60,
                 qPrintable(QString::number(sinceFirstFailure.elapsed())));
        // Checked after the outcome is known: running() covers the last pause too and ends with
        // the run.
        QVERIFY(!reconnect.running());
    }

    // The setting has three states because an absent switch must count as on. Outcomes travel as
    // int, so the enum needs no meta-type declaration.
    void autoReconnectOutcomes_data() {
        QTest::addColumn<int>("setting"); // -1 absent, 0 false, 1 true
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("hasLast");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("done");
        QTest::newRow("switched off")
            << 0 << false << true << int(QueltaAutoReconnect::Outcome::disabled) << true;
        QTest::newRow("switch true") << 1 << false << true << int(QueltaAutoReconnect::Outcome::connected)
                                     << true;
        QTest::newRow("switch absent")
            << -1 << false << true << int(QueltaAutoReconnect::Outcome::connected) << true;
        // A tunnel that is already up counts as done: there is nothing left to bring back, and
        // later returns to the foreground need not look again.
        QTest::newRow("tunnel already up")
            << -1 << true << true << int(QueltaAutoReconnect::Outcome::alreadyUp) << true;
        // The one row that leaves done false. A client may be connected later in the same run of
        // the program, so a further attempt can still make sense.
        QTest::newRow("no last client")
            << -1 << false << false << int(QueltaAutoReconnect::Outcome::noClient) << false;
    }
    void autoReconnectOutcomes() {
        QFETCH(int, setting);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, hasLast);
        QFETCH(int, outcome);
        QFETCH(bool, done);
        if (setting >= 0) tp->prefs->setBool(QueltaLocalConnStore::autoReconnectKey, setting == 1);
        if (hasLast) tp->prefs->setInt(QueltaLocalConnStore::lastKey, 8);
        // Set directly on the plug-in, so the tunnel looks up although no connect, mark or
        // watchdog session came before.
        if (tunnelUp) plugin->statusText = QStringLiteral("connected");
        QueltaAutoReconnect reconnect;
        QCOMPARE(int(test::await(reconnect.run({}, std::nullopt))), outcome);
        QCOMPARE(QueltaAutoReconnect::done, done);
        // Holds for all the outcomes, including those that end before an attempt: a busy client
        // left behind would keep the screen waiting.
        QCOMPARE(QueltaConn::autoReconnectBusyClient.value(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(QueltaConnTest)
#include "quelta_conn_test.moc"
