// The watchdog's decisions with the outside world scripted: what each tick
// does for every combination of tunnel, back end, internet and network, how
// failed recoveries count towards the one notification, how a stop wins over
// a recovery under way, where the session is kept, and who may stop it.
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "services/app_log_service.h"
#include "services/notification_service.h"
#include "services/own_networks.h"
#include "services/quelta/quelta_conn.h"
#include "services/quelta/quelta_watchdog_service.h"
#include "services/status.h"
#include "services/veldra/veldra_vpn_service.h"
#include "services/vpn_transition.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "veldra/scripted_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using W = QueltaWatchdogService;
using S = QueltaWatchdogState;

namespace {
const QString kConfPath = QStringLiteral("/api/quelta/devices/15/clients/4/conf/");
const QString kStored = QStringLiteral("[Interface]\nPrivateKey = stored\nAddress = 10.8.0.5/32\n[Peer]\n"
                                       "PublicKey = p\nEndpoint = 203.0.113.2:51820\nAllowedIPs = 0.0.0.0/0");
const QString kFresh = QStringLiteral("[Interface]\nPrivateKey = fresh\nAddress = 10.8.0.5/32\n[Peer]\n"
                                      "PublicKey = p\nEndpoint = 203.0.113.9:51820\nAllowedIPs = 0.0.0.0/0");

// The scripted world around the watchdog.
struct World {
    bool up = true;
    bool backEndThrough = true, internetThrough = true; // answers with the tunnel up
    bool backEndWithout = true, internetWithout = true; // answers with it down
    bool network = true;
    bool connectOk = true;
    int connectDelayMs = 0;
    int connects = 0, disconnects = 0;
    QStringList confs;
};

QCoro::Task<bool> answer(bool v) {
    co_return v;
}
QCoro::Task<void> fakeConnect(World *world, QString conf) {
    ++world->connects;
    world->confs << conf;
    if (world->connectDelayMs) co_await sleepFor(std::chrono::milliseconds(world->connectDelayMs));
    if (!world->connectOk) throw AppException(QStringLiteral("Túnel no conectado"));
    world->up = true;
}
QCoro::Task<void> fakeDisconnect(World *world) {
    ++world->disconnects;
    world->up = false;
    co_return;
}
} // namespace

class QueltaWatchdogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<ScopedDurations> durations;
    World world;
    QStringList emitted;
    Subscription sub;

    void installWorld() {
        W::Outside o;
        o.tunnelUp = [this] { return answer(world.up); };
        o.backEnd = [this] { return answer(world.up ? world.backEndThrough : world.backEndWithout); };
        o.internet = [this] { return answer(world.up ? world.internetThrough : world.internetWithout); };
        o.networkPresent = [this] { return world.network; };
        o.tunnelConnect = [this](QString conf, qint64) { return fakeConnect(&world, conf); };
        o.tunnelDisconnect = [this] { return fakeDisconnect(&world); };
        W::setOutside(o);
    }

    // Lets a launched recovery run to its end.
    static void settle() {
        QTRY_VERIFY_WITH_TIMEOUT(!W::recovering(), 10000);
        test::spin(5);
    }

    void start() {
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        emitted.clear();
    }

    void failRecoveries(int n) {
        world.up = false;
        world.connectOk = false;
        for (int i = 0; i < n; ++i) {
            test::await(W::_check());
            settle();
        }
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        server->route("GET", kConfPath);
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        Durations d = Durations::scaled(1000);        // every wait a few milliseconds
        d.queltaWatchdogTick = std::chrono::hours(1); // ticks are driven by hand
        d.queltaPostConnectGrace = std::chrono::milliseconds(0);
        d.queltaRequest = std::chrono::seconds(10); // loopback answers, however busy the machine
        durations = std::make_unique<ScopedDurations>(d);
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok"));
        server->on("GET", kConfPath,
                   StubServer::Reply{200, QJsonDocument(QJsonObject{{"conf", kFresh}}).toJson()});
        W::resetForTests();
        NotificationService::resetForTests();
        test::await(NotificationService::init());
        AppLogService::resetForTests();
        QueltaConn::resetForTests();
        world = World{};
        installWorld();
        // This computer's own network, away from every server LAN here.
        OwnNetworks::source() = [] {
            return QList<OwnNetworks::OwnNetwork>{{QHostAddress(QStringLiteral("172.31.9.4")), 24}};
        };
        emitted.clear();
        sub = W::stateStream().listen([this](const S &s) { emitted << queltaWatchdogStateName(s); });
    }
    void cleanup() {
        sub.cancel();
        W::resetForTests();
        VeldraVpnService::beforeChange = nullptr;
        OwnNetworks::source() = OwnNetworks::system;
        tp.reset();
        durations.reset();
    }

    void decisions_data() {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("backEnd");        // answers through the tunnel (or directly when down)
        QTest::addColumn<bool>("internet");       // the general probes, likewise
        QTest::addColumn<bool>("withoutAnswers"); // anything answers once the tunnel is down
        QTest::addColumn<bool>("network");        // the system has a usable network
        QTest::addColumn<bool>("connectOk");
        QTest::addColumn<int>("failedBefore");   // failed recoveries before this tick
        QTest::addColumn<QStringList>("states"); // emitted by this tick, in order
        QTest::addColumn<int>("disconnects");
        QTest::addColumn<QString>("connected"); // configurations handed to the tunnel, "+"-joined
        QTest::addColumn<bool>("upAfter");
        QTest::addColumn<int>("counterAfter");
        QTest::addColumn<int>("notifications");

        QTest::newRow("up, back end answers: nothing happens")
            << true << true << true << true << true << true << 0 << QStringList{} << 0 << "" << true << 0
            << 0;
        QTest::newRow("up, back end out, internet answers through the tunnel: tunnel kept")
            << true << false << true << false << true << true << 0 << QStringList{} << 0 << "" << true << 0
            << 0;
        QTest::newRow("up, nothing through it, back end answers without: fresh configuration")
            << true << false << false << true << true << true << 0
            << QStringList{"checkingWithoutTunnel", "recovering", "monitoring"} << 1 << "fresh" << true << 0
            << 0;
        QTest::newRow("up, nothing answers anywhere, network there: stored configuration back up")
            << true << false << false << false << true << true << 0
            << QStringList{"checkingWithoutTunnel", "monitoring"} << 1 << "stored" << true << 0 << 0;
        QTest::newRow("up, nothing answers, no network: network lost, tunnel back up")
            << true << false << false << false << false << true << 0
            << QStringList{"checkingWithoutTunnel", "networkLost"} << 1 << "stored" << true << 0 << 0;
        QTest::newRow("up, nothing answers, no network, tunnel cannot come back")
            << true << false << false << false << false << false << 0
            << QStringList{"checkingWithoutTunnel", "networkLost"} << 1 << "stored" << false << 0 << 0;
        QTest::newRow("down, back end answers: recovered with a fresh configuration")
            << false << true << true << true << true << true << 0 << QStringList{"recovering", "monitoring"}
            << 0 << "fresh" << true << 0 << 0;
        QTest::newRow("down, back end out: recovered with the stored configuration")
            << false << false << true << true << true << true << 0 << QStringList{"recovering", "monitoring"}
            << 0 << "stored" << true << 0 << 0;
        QTest::newRow("down, reconnect fails: stays recovering, counted")
            << false << true << true << true << true << false << 0 << QStringList{"recovering", "recovering"}
            << 0 << "fresh" << false << 1 << 0;
        QTest::newRow("down, seventh failure in a row: broken, notified, counter 0")
            << false << true << true << true << true << false << 6 << QStringList{"recovering", "vpnBroken"}
            << 0 << "fresh" << false << 0 << 1;
        QTest::newRow("down after a failure, back up again: success resets")
            << false << true << true << true << true << true << 3 << QStringList{"recovering", "monitoring"}
            << 0 << "fresh" << true << 0 << 0;
        QTest::newRow("up again after failures, back end answers: healthy")
            << true << true << true << true << true << true << 2 << QStringList{"monitoring"} << 0 << ""
            << true << 0 << 0;
    }
    void decisions() {
        QFETCH(bool, up);
        QFETCH(bool, backEnd);
        QFETCH(bool, internet);
        QFETCH(bool, withoutAnswers);
        QFETCH(bool, network);
        QFETCH(bool, connectOk);
        QFETCH(int, failedBefore);
        QFETCH(QStringList, states);
        QFETCH(int, disconnects);
        QFETCH(QString, connected);
        QFETCH(bool, upAfter);
        QFETCH(int, counterAfter);
        QFETCH(int, notifications);

        start();
        failRecoveries(failedBefore);
        QCOMPARE(W::failureCounter(), failedBefore);
        world = World{};
        world.up = up;
        world.backEndThrough = up && backEnd;
        world.internetThrough = up && internet;
        world.backEndWithout = up ? withoutAnswers : backEnd;
        world.internetWithout = up ? withoutAnswers : internet;
        world.network = network;
        world.connectOk = connectOk;
        if (!world.backEndWithout && !up) server->on("GET", kConfPath, StubServer::Reply{503, "down"});
        if (!withoutAnswers && up) server->on("GET", kConfPath, StubServer::Reply{503, "down"});
        emitted.clear();
        const int shownBefore = tp->notifier->shown.size();

        test::await(W::_check());
        settle();

        QCOMPARE(emitted, states);
        QCOMPARE(world.disconnects, disconnects);
        QStringList kinds;
        for (const QString &c : world.confs)
            kinds << (c.contains(QLatin1String("fresh")) ? QStringLiteral("fresh")
                                                         : QStringLiteral("stored"));
        QCOMPARE(kinds.join(QLatin1Char('+')), connected);
        QCOMPARE(world.up, upAfter);
        QCOMPARE(W::failureCounter(), counterAfter);
        QCOMPARE(tp->notifier->shown.size() - shownBefore, notifications);
        QVERIFY(W::desired());
    }

    void graceSkipsTheFirstTicks() {
        Durations d = Durations::get();
        d.queltaPostConnectGrace = std::chrono::hours(1);
        ScopedDurations scoped(d);
        start();
        world.up = false;
        test::await(W::_check());
        settle();
        QCOMPARE(world.connects, 0);
        QCOMPARE(W::state(), S::monitoring);
    }

    void signedOutMeansNoReconnect() {
        start();
        tp->secrets->values.remove(QStringLiteral("auth_token"));
        world.up = false;
        test::await(W::_check());
        settle();
        QCOMPARE(world.connects, 0);
        QCOMPARE(W::state(), S::idle);
        QVERIFY(!W::desired());
    }

    void networkLostRecoversWhenAnythingAnswers() {
        start();
        world.backEndThrough = world.internetThrough = world.backEndWithout = world.internetWithout = false;
        world.network = false;
        world.connectOk = false;
        test::await(W::_check());
        settle();
        QCOMPARE(W::state(), S::networkLost);
        // Still nothing: the tick keeps trying to have the tunnel up, quietly.
        emitted.clear();
        test::await(W::_check());
        settle();
        QCOMPARE(emitted, QStringList{});
        // The network is back.
        world.backEndWithout = true;
        world.connectOk = true;
        test::await(W::_check());
        settle();
        QCOMPARE(emitted, (QStringList{"recovering", "monitoring"}));
        QVERIFY(world.up);
    }

    void sevenFailuresNotifyOnceUntilASuccess() {
        start();
        failRecoveries(7);
        QCOMPARE(tp->notifier->shown.size(), 1);
        QCOMPARE(W::state(), S::vpnBroken);
        QCOMPARE(W::failureCounter(), 0);
        // The eighth is attempt 1 again, shows nothing, and the state stays broken.
        failRecoveries(1);
        QCOMPARE(W::failureCounter(), 1);
        QCOMPARE(tp->notifier->shown.size(), 1);
        QCOMPARE(W::state(), S::vpnBroken);
        QString lastFailure;
        for (const LogEntry &e : AppLogService::getBuffer())
            if (e.message.startsWith(QLatin1String("Recovery failed"))) lastFailure = e.message;
        QVERIFY2(lastFailure.startsWith(QLatin1String("Recovery failed (attempt #1/7)")),
                 qPrintable(lastFailure));
        // A success re-arms the notification: seven more failures notify again.
        world.connectOk = true;
        test::await(W::_check());
        settle();
        QCOMPARE(W::state(), S::monitoring);
        failRecoveries(6);
        QCOMPARE(tp->notifier->shown.size(), 1);
        failRecoveries(1);
        QCOMPARE(tp->notifier->shown.size(), 2);
    }

    void stopDuringCooldownEndsTheRecovery() {
        Durations d = Durations::get();
        d.queltaRecoveryCooldown = std::chrono::milliseconds(300);
        ScopedDurations scoped(d);
        start();
        failRecoveries(1);
        const int downloads = server->requestsTo(kConfPath).size();
        world.connectOk = true;
        launch(W::_check());
        QTRY_VERIFY(W::recovering());
        test::await(W::stopMonitoring());
        settle();
        test::spin(400);
        QCOMPARE(W::state(), S::idle);
        QCOMPARE(server->requestsTo(kConfPath).size(), downloads);
        QVERIFY(!world.up);
    }

    void stopDuringConnectTakesTheTunnelDownAgain() {
        start();
        world.up = false;
        world.connectDelayMs = 200;
        launch(W::_check());
        QTRY_COMPARE(world.connects, 1);
        test::await(W::stopMonitoring());
        test::spin(400);
        QCOMPARE(W::state(), S::idle);
        QVERIFY(!world.up);
        QCOMPARE(world.disconnects, 1);
        QCOMPARE(emitted.last(), QStringLiteral("idle"));
    }

    void sessionKeepsTheConfigurationInTheSecretStoreOnly() {
        test::await(W::startMonitoring(4, kStored, QStringLiteral("192.168.1.20")));
        QCOMPARE(tp->secrets->values.value(QStringLiteral("quelta_watchdog_conf_text")), kStored);
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_last_conf_text")));
        for (const QString &key : tp->prefs->values.keys())
            QVERIFY2(!tp->prefs->values.value(key).toString().contains(QLatin1String("PrivateKey")),
                     qPrintable(key));
        QCOMPARE(tp->prefs->getInt(QStringLiteral("quelta_watchdog_client_id")), std::optional<qint64>(4));
        QCOMPARE(tp->prefs->getString(QStringLiteral("quelta_watchdog_server_ip")),
                 QStringLiteral("203.0.113.2"));
        QCOMPARE(tp->prefs->getInt(QStringLiteral("quelta_watchdog_server_port")),
                 std::optional<qint64>(51820));
        QCOMPARE(tp->prefs->getString(QStringLiteral("quelta_watchdog_local_ip")),
                 QStringLiteral("192.168.1.20"));
        QCOMPARE(tp->prefs->getInt(QStringLiteral("quelta_last_client_id")), std::optional<qint64>(4));
        QCOMPARE(AppLogService::queltaClientId, std::optional<qint64>(4));

        tp->secrets->values.insert(QStringLiteral("quelta_last_conf_text"), kStored); // left by an older run
        test::await(W::stopMonitoring());
        QVERIFY(tp->secrets->values.isEmpty() ||
                !tp->secrets->values.contains(QStringLiteral("quelta_watchdog_conf_text")));
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_last_conf_text")));
        QVERIFY(!tp->prefs->contains(QStringLiteral("quelta_watchdog_client_id")));
        QVERIFY(!tp->prefs->contains(QStringLiteral("quelta_watchdog_desired")));
        QVERIFY(tp->prefs->contains(QStringLiteral("quelta_last_client_id")));
        QCOMPARE(AppLogService::queltaClientId, std::nullopt);
    }

    void refusedSecretWriteNeverFallsBackToPreferences() {
        tp->secrets->failWrites = true;
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_watchdog_conf_text")));
        for (const QString &key : tp->prefs->values.keys())
            QVERIFY2(!tp->prefs->values.value(key).toString().contains(QLatin1String("PrivateKey")),
                     qPrintable(key));
        QCOMPARE(W::state(), S::monitoring); // watching goes on with the configuration in memory
    }

    void stopWithNothingRunningLogsNull() {
        test::await(W::stopMonitoring());
        bool found = false;
        for (const LogEntry &e : AppLogService::getBuffer())
            found = found ||
                    (e.tag == QLatin1String("Watchdog") &&
                     e.message == QStringLiteral("Stopped monitoring — user disconnected (clientId=null)"));
        QVERIFY(found);
        QCOMPARE(emitted, QStringList{"idle"});
    }

    void splitTunnelRewrite_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<QString>("localIp"); // "<none>"
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower-case key replaced, never a second line")
            << "[Interface]\nAddress = 10.8.0.5/32\n[Peer]\nallowedips = 0.0.0.0/0"
            << "192.168.1.20"
            << "[Interface]\nAddress = 10.8.0.5/32\n[Peer]\nAllowedIPs = 192.168.1.0/24, 10.8.0.0/24\n"
               "PersistentKeepalive = 25";
        QTest::newRow("repeated AllowedIPs lines become one")
            << "[Peer]\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = ::/0\nPersistentKeepalive = 10"
            << "10.0.0.7"
            << "[Peer]\nAllowedIPs = 10.0.0.0/24\nPersistentKeepalive = 25";
        QTest::newRow("public local address gives no LAN route")
            << "[Interface]\nAddress = 10.8.0.5/32\n[Peer]\nAllowedIPs = 0.0.0.0/0"
            << "8.8.8.8"
            << "[Interface]\nAddress = 10.8.0.5/32\n[Peer]\nAllowedIPs = 10.8.0.0/24\nPersistentKeepalive = "
               "25";
        QTest::newRow("route-like local address is refused")
            << "[Peer]\nAllowedIPs = 0.0.0.0/0"
            << "192.168.1.1/0, 0.0.0.0/0"
            << "[Peer]\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25";
        QTest::newRow("IPv6 first address, no local: keep-alive only")
            << "[Interface]\nAddress = fd00::5/128, 10.8.0.5/32\n[Peer]\nAllowedIPs = 0.0.0.0/0"
            << "<none>"
            << "[Interface]\nAddress = fd00::5/128, 10.8.0.5/32\n[Peer]\nAllowedIPs = 0.0.0.0/0\n"
               "PersistentKeepalive = 25";
        QTest::newRow("no peer section: unchanged") << "[Interface]\nAddress = 10.8.0.5/32"
                                                    << "192.168.1.20"
                                                    << "[Interface]\nAddress = 10.8.0.5/32";
    }
    void splitTunnelRewrite() {
        QFETCH(QString, conf);
        QFETCH(QString, localIp);
        QFETCH(QString, expected);
        const std::optional<QString> local =
            localIp == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(localIp);
        QCOMPARE(W::patchConfForSplitTunnel(conf, local), expected);
    }

    // A server LAN that is also this computer's network keeps its route
    // here: only the server itself goes through the tunnel.
    void splitTunnelKeepsOurOwnLan() {
        OwnNetworks::source() = [] {
            return QList<OwnNetworks::OwnNetwork>{{QHostAddress(QStringLiteral("192.168.1.7")), 24}};
        };
        QCOMPARE(W::patchConfForSplitTunnel(
                     QStringLiteral("[Interface]\nAddress = 10.8.0.5/32\n[Peer]\nAllowedIPs = 0.0.0.0/0"),
                     QStringLiteral("192.168.1.20")),
                 QStringLiteral("[Interface]\nAddress = 10.8.0.5/32\n[Peer]\nAllowedIPs = 192.168.1.20/32, "
                                "10.8.0.0/24\nPersistentKeepalive = 25"));
    }

    void otherPlansAndLogOutStopTheWatchdog() {
        // Through the real tunnel service: its connects and disconnects tell
        // the watchdog who is moving the tunnel.
        auto plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        W::setOutside({});
        W::installTunnelHook();

        // The Quelta plan's own connect keeps it.
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        test::await(VeldraVpnService::connect(kStored, QStringLiteral("Quelta"), 4));
        QVERIFY(W::desired());
        // Another plan's connect stops it before the tunnel moves.
        bool desiredAtConnect = true;
        plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("connect")) desiredAtConnect = W::desired();
        };
        test::await(VeldraVpnService::connect(kFresh, QStringLiteral("es"), 77));
        QVERIFY(!desiredAtConnect);
        QCOMPARE(W::state(), S::idle);

        // Any disconnect that is not the watchdog's own stops it too.
        plugin->onCall = nullptr;
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        test::await(VeldraVpnService::disconnect());
        QVERIFY(!W::desired());
    }

    void watchdogsOwnTestDisconnectKeepsIt() {
        auto plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        W::Outside o;
        o.backEnd = [] { return answer(false); };
        o.internet = [this] { return answer(world.up); };
        o.networkPresent = [] { return true; };
        o.tunnelUp = [this] { return answer(world.up); };
        W::setOutside(o);
        W::installTunnelHook();
        test::await(VeldraVpnService::connect(kStored, QStringLiteral("Quelta"), 4));
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        world.up = true;
        // Nothing answers through the tunnel: the watchdog takes it down to
        // test, which must not count as somebody else's disconnect.
        world.internetThrough = false;
        o.internet = [] { return answer(false); };
        W::setOutside(o);
        test::await(W::_check());
        settle();
        QVERIFY(W::desired());
        QVERIFY(plugin->count(QStringLiteral("disconnect")) >= 1);
        QVERIFY(plugin->count(QStringLiteral("connect")) >= 2); // brought back
    }

    void tunnelLeftUpAcrossARestartIsWatchedAgain_data() {
        QTest::addColumn<QString>("savedService");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("our tunnel, up") << "Quelta" << true << true << true;
        QTest::newRow("our tunnel, down") << "Quelta" << false << true << false;
        QTest::newRow("another plan's tunnel") << "Quelta-Invited" << true << true << false;
        QTest::newRow("signed out meanwhile") << "Quelta" << true << false << false;
    }
    void tunnelLeftUpAcrossARestartIsWatchedAgain() {
        QFETCH(QString, savedService);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, signedIn);
        QFETCH(bool, resumed);
        test::await(W::startMonitoring(4, kStored, QStringLiteral("192.168.1.20")));
        test::await(VpnPrefs::saveSession(savedService, QStringLiteral("203.0.113.2"), 51820, 4));
        W::resetForTests(); // a new run: nothing in memory
        installWorld();
        world.up = tunnelUp;
        if (!signedIn) tp->secrets->values.remove(QStringLiteral("auth_token"));
        QCOMPARE(test::await(W::resumeIfLeftUp()), resumed);
        QCOMPARE(W::desired(), resumed);
        if (resumed) {
            QCOMPARE(W::state(), S::monitoring);
            QCOMPARE(W::session()->confText, kStored);
            QCOMPARE(W::session()->localIp, std::optional<QString>(QStringLiteral("192.168.1.20")));
        } else {
            QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_watchdog_conf_text")));
        }
    }
};

QTEST_GUILESS_MAIN(QueltaWatchdogTest)
#include "quelta_watchdog_test.moc"
