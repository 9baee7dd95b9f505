// The watchdog's decisions with the outside world scripted: what each tick
// does for every combination of tunnel, what passes through it and what
// answers on the direct path, how failed recoveries count towards the one
// notification, how a stop wins over a recovery under way, where the session
// is kept, and who may stop it. Whatever happens, the watchdog itself never
// takes the tunnel down (that would lift the block): no row disconnects.
#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "system/notification_service.h"
#include "tunnel/own_networks.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using W = QueltaWatchdogService;
using S = QueltaWatchdogState;

namespace {
// The 4 in the path is the client id that the tests hand to startMonitoring(). The two have to
// change together, or the configuration download no longer reaches the scripted reply.
const QString kConfPath = QStringLiteral("/api/quelta/devices/15/clients/4/conf/");
const QString kStored = QStringLiteral("[Interface]\nPrivateKey = stored\nAddress = 10.8.0.5/32\n[Peer]\n"
                                       "PublicKey = p\nEndpoint = 203.0.113.2:51820\nAllowedIPs = 0.0.0.0/0");
const QString kFresh = QStringLiteral("[Interface]\nPrivateKey = fresh\nAddress = 10.8.0.5/32\n[Peer]\n"
                                      "PublicKey = p\nEndpoint = 203.0.113.9:51820\nAllowedIPs = 0.0.0.0/0");

// The scripted world around the watchdog. The probes over the current route
// pass only through a tunnel that is up; the direct ones (sent by the tunnel
// helper past the tunnel) answer whatever the tunnel does.
struct World {
    // The defaults describe a healthy world, in which a tick has nothing to do. A test changes
    // only the flags that its case needs.
    bool up = true;
    bool backEndThrough = true, internetThrough = true; // pass through the tunnel
    bool backEndDirect = true, internetDirect = true;   // answer on the direct path
    bool connectOk = true;
    // fakeConnect() copies this into both through flags, so false scripts a connect that succeeds
    // and still leaves a silent tunnel.
    bool newTunnelPasses = true; // what passes through a tunnel the watchdog brings up
    // Zero skips the wait altogether. A positive value keeps a connect pending long enough for a
    // test to act in the middle of it.
    int connectDelayMs = 0;
    // Both count calls, not successes: a connect that ends in an exception has already been
    // counted.
    int connects = 0, disconnects = 0;
    QStringList confs;
    QStringList probes; // every probe, in order
};

// Wraps a value that is already known in a task, because the watchdog's callbacks have to return
// something awaitable.
QCoro::Task<bool> answer(bool v) {
    co_return v;
}
// Notes the probe's name before answering, so the list shows which questions were asked, and in
// which order, whatever the answers were.
QCoro::Task<bool> probe(World *world, QString name, bool v) {
    world->probes << name;
    co_return v;
}
// The attempt is counted and its configuration kept before the delay and before any failure. Tests
// can therefore wait for connects to reach 1 while the connect is still pending, and see which
// configuration a failed attempt used. A failure leaves the tunnel state as it was.
QCoro::Task<void> fakeConnect(World *world, QString conf) {
    ++world->connects;
    world->confs << conf;
    if (world->connectDelayMs) co_await sleepFor(std::chrono::milliseconds(world->connectDelayMs));
    if (!world->connectOk) throw AppException(QStringLiteral("Túnel no conectado"));
    world->up = true;
    // Overwrites whatever the old tunnel let through: a replacing connect gives a new tunnel,
    // judged only by newTunnelPasses.
    world->backEndThrough = world->internetThrough = world->newTunnelPasses;
}
// Clearing up is enough. The probes through the tunnel require it as well as their own flag, so
// they fail from here on.
QCoro::Task<void> fakeDisconnect(World *world) {
    ++world->disconnects;
    world->up = false;
    co_return;
}
} // namespace

// Each test function, and each data row, runs between init() and cleanup() with a new platform, a
// new world and reset services; only the scripted server lasts for the whole run. A test starts
// monitoring, changes the world, calls _check() as one tick, waits with settle(), then compares
// states, calls and counters.
class QueltaWatchdogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<ScriptedServer> server;
    // The durations in force for the current test. Some tests put a second ScopedDurations on top;
    // that one is local and ends with the test function, before cleanup() drops this one.
    std::unique_ptr<ScopedDurations> durations;
    // Replaced by assignment and never moved elsewhere, so the callbacks from installWorld(),
    // which reach it through this, go on seeing the current values.
    World world;
    // State names in the order the stream delivered them. Tests clear it just before the step they
    // judge.
    QStringList emitted;
    Subscription sub;

    // The callbacks read the world when they are called, not when they are installed, so a test
    // can change a flag between two ticks without installing anything again.
    void installWorld() {
        W::Outside o;
        o.tunnelUp = [this] { return answer(world.up); };
        o.backEnd = [this] {
            // A tunnel that is down passes nothing, whatever the through flag says. The flag
            // matters again once up is true.
            return probe(&world, QStringLiteral("backEnd"), world.up && world.backEndThrough);
        };
        o.internet = [this] {
            return probe(&world, QStringLiteral("internet"), world.up && world.internetThrough);
        };
        o.backEndDirect = [this] {
            // No look at world.up here: this is what lets a row script a silent tunnel beside a
            // working network.
            return probe(&world, QStringLiteral("backEndDirect"), world.backEndDirect);
        };
        o.internetDirect = [this] {
            return probe(&world, QStringLiteral("internetDirect"), world.internetDirect);
        };
        o.tunnelConnect = [this](QString conf, qint64) { return fakeConnect(&world, conf); };
        o.tunnelDisconnect = [this] { return fakeDisconnect(&world); };
        W::setOutside(o);
    }

    // Lets a launched recovery run to its end.
    static void settle() {
        // _check() can return while the recovery it launched is still running, so results are read
        // only after recovering() turns false. The ten seconds are an upper limit, not a fixed
        // wait.
        QTRY_VERIFY_WITH_TIMEOUT(!W::recovering(), 10000);
        // Turns the event loop a little longer, so that what was queued at the end of the
        // recovery, such as state events, arrives before the test compares.
        test::spin(5);
    }

    // Forgets the states emitted by starting, so a test sees only what its own ticks cause.
    void start() {
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        emitted.clear();
    }

    // Makes n counted failures, one per tick. The direct paths must answer meanwhile, as they do
    // by default: with nothing answering, the watchdog reports a lost network and counts nothing.
    // The world is left with the tunnel down and connects refused, even for n = 0, so the caller
    // has to set it up again for what follows.
    void failRecoveries(int n) {
        world.up = false;
        world.connectOk = false;
        for (int i = 0; i < n; ++i) {
            test::await(W::_check());
            // Each recovery must end before the next tick; otherwise n ticks would not make n
            // separate failures.
            settle();
        }
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        // The route is registered once for the run. init() sets its reply again for each test,
        // because decisions() may have changed it to a 503.
        server->route("GET", kConfPath);
    }
    void cleanupTestCase() { server.reset(); }

    // Order matters here: durations first, then the platform, then the services reset on top of
    // it, then the world, and the state listener last, so that nothing from the setup is recorded.
    void init() {
        Durations d = Durations::scaled(1000);        // every wait a few milliseconds
        d.queltaWatchdogTick = std::chrono::hours(1); // ticks are driven by hand
        // With no grace the very first tick after start() already acts. graceSkipsTheFirstTicks()
        // puts a long one back.
        d.queltaPostConnectGrace = std::chrono::milliseconds(0);
        d.queltaRequest = std::chrono::seconds(10); // loopback answers, however busy the machine
        durations = std::make_unique<ScopedDurations>(d);
        // Assignment alone would build the new platform while the old one still existed; this
        // makes sure the old one is gone first.
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok"));
        // The default download succeeds and carries the fresh configuration, so a connect with the
        // stored one shows that the download was not used.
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
        // The listener goes first, so that the reset after it cannot add to emitted.
        sub.cancel();
        W::resetForTests();
        // The hook and the network source are static and would outlive this test. Left in place,
        // they would act on the next one.
        VeldraVpnService::beforeChange = nullptr;
        OwnNetworks::source() = OwnNetworks::system;
        tp.reset();
        durations.reset();
    }

    // The through columns describe the tunnel as the tick finds it. In rows where the tunnel is
    // down they have no effect, since the probes need it up and a successful connect overwrites
    // them with newPasses.
    void decisions_data() {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("backThrough"); // the back end answers through the tunnel
        QTest::addColumn<bool>("inetThrough"); // the internet probes, likewise
        QTest::addColumn<bool>("backDirect");  // the back end answers on the direct path
        QTest::addColumn<bool>("inetDirect");  // the internet probes, likewise
        QTest::addColumn<bool>("connectOk");
        QTest::addColumn<bool>("newPasses");     // traffic passes through the recovered tunnel
        // The limit is seven, so 6 puts the row one failure away from the notification.
        QTest::addColumn<int>("failedBefore");   // failed recoveries before this tick
        QTest::addColumn<QStringList>("states"); // emitted by this tick, in order
        QTest::addColumn<QString>("connected");  // configurations handed to the tunnel, "+"-joined
        // The seventh failure sets the counter back, so 6 before and one more gives 0 here
        // together with one notification, not 7.
        QTest::addColumn<int>("counterAfter");
        QTest::addColumn<int>("notifications");

        using L = QStringList;
        QTest::newRow("up, back end answers through it: nothing happens")
            << true << true << true << true << true << true << true << 0 << L{} << "" << 0 << 0;
        // The internet answering through the tunnel proves that it forwards. The fault lies with
        // the back end, so the tick does not even enter the check without the tunnel.
        QTest::newRow("up, back end out, internet passes: tunnel kept")
            << true << false << true << false << true << true << true << 0 << L{} << "" << 0 << 0;
        // Both probes through the tunnel fail, the direct one to the back end succeeds, the
        // download gives the fresh configuration and the connect sets both through flags to true,
        // which ends in monitoring. One entry under connected means a single connect replaced the
        // old tunnel.
        QTest::newRow("silent tunnel, back end answers directly: replacing connect, fresh configuration")
            << true << false << false << true << true << true << true << 0
            << L{"checkingWithoutTunnel", "recovering", "monitoring"} << "fresh" << 0 << 0;
        // With backDirect false, decisions() also makes the download answer 503, which leaves only
        // the configuration given to startMonitoring().
        QTest::newRow("silent tunnel, only the internet answers directly: stored configuration")
            << true << false << false << false << true << true << true << 0
            << L{"checkingWithoutTunnel", "recovering", "monitoring"} << "stored" << 0 << 0;
        QTest::newRow("silent tunnel, nothing answers directly: network lost, tunnel untouched")
            << true << false << false << false << false << true << true << 0
            << L{"checkingWithoutTunnel", "networkLost"} << "" << 0 << 0;
        // The counter stays at 6: a lost network neither adds a failure nor forgives the earlier
        // ones.
        QTest::newRow("silent tunnel after failures, nothing answers: network lost, nothing counted")
            << true << false << false << false << false << true << true << 6
            << L{"checkingWithoutTunnel", "networkLost"} << "" << 6 << 0;
        // The connect itself succeeds, but newPasses is false, so the probes afterwards fail. The
        // first "recovering" marks the start of the attempt, the second the state after a failure
        // below the limit.
        QTest::newRow("recovered tunnel passes nothing: a failure, counted")
            << true << false << false << true << true << true << false << 0
            << L{"checkingWithoutTunnel", "recovering", "recovering"} << "fresh" << 1 << 0;
        QTest::newRow("recovered tunnel passes nothing, seventh in a row: broken, notified")
            << true << false << false << true << true << true << false << 6
            << L{"checkingWithoutTunnel", "recovering", "vpnBroken"} << "fresh" << 0 << 1;
        // A tunnel known to be down needs no check for silence, so checkingWithoutTunnel is absent
        // and the recovery starts at once.
        QTest::newRow("down, back end answers: recovered with a fresh configuration")
            << false << true << true << true << true << true << true << 0 << L{"recovering", "monitoring"}
            << "fresh" << 0 << 0;
        QTest::newRow("down, back end out: recovered with the stored configuration")
            << false << true << true << false << true << true << true << 0 << L{"recovering", "monitoring"}
            << "stored" << 0 << 0;
        // The refused configuration still shows as "fresh", because fakeConnect() records it
        // before throwing.
        QTest::newRow("down, reconnect fails, the network is there: counted")
            << false << true << true << true << true << false << true << 0 << L{"recovering", "recovering"}
            << "fresh" << 1 << 0;
        QTest::newRow("down, seventh failure in a row: broken, notified, counter 0")
            << false << true << true << true << true << false << true << 6 << L{"recovering", "vpnBroken"}
            << "fresh" << 0 << 1;
        // The connect is tried with the stored configuration and fails. Only then does the silence
        // on both direct paths turn the result into networkLost, and the counter stays 0.
        QTest::newRow("down, reconnect fails, nothing answers directly: network lost, not counted")
            << false << true << true << false << false << false << true << 0 << L{"recovering", "networkLost"}
            << "stored" << 0 << 0;
        QTest::newRow("down after a failure, back up again: success resets")
            << false << true << true << true << true << true << true << 3 << L{"recovering", "monitoring"}
            << "fresh" << 0 << 0;
        // Healthy traffic clears the count of 2 without any connect. Here "monitoring" is emitted
        // because the failures had left another state; in the first row the state was already
        // monitoring and nothing is emitted.
        QTest::newRow("up again after failures, traffic passes: healthy")
            << true << true << true << true << true << true << true << 2 << L{"monitoring"} << "" << 0 << 0;
    }
    // Runs one row: brings the counter to failedBefore, builds the row's world, drives a single
    // tick and compares everything that it left behind.
    void decisions() {
        QFETCH(bool, up);
        QFETCH(bool, backThrough);
        QFETCH(bool, inetThrough);
        QFETCH(bool, backDirect);
        QFETCH(bool, inetDirect);
        QFETCH(bool, connectOk);
        QFETCH(bool, newPasses);
        QFETCH(int, failedBefore);
        QFETCH(QStringList, states);
        QFETCH(QString, connected);
        QFETCH(int, counterAfter);
        QFETCH(int, notifications);

        start();
        failRecoveries(failedBefore);
        // Checks the preparation itself, so that a row cannot pass from a wrong starting count.
        QCOMPARE(W::failureCounter(), failedBefore);
        // A new world also drops the connects and configurations of the prepared failures; what is
        // counted below belongs to this tick alone.
        world = World{};
        world.up = up;
        world.backEndThrough = backThrough;
        world.internetThrough = inetThrough;
        world.backEndDirect = backDirect;
        world.internetDirect = inetDirect;
        world.connectOk = connectOk;
        world.newTunnelPasses = newPasses;
        // The configuration comes from the back end: out with it.
        if (!backDirect) server->on("GET", kConfPath, StubServer::Reply{503, "down"});
        emitted.clear();
        // The prepared failures use the same notifier, so the row is judged by the difference.
        const int shownBefore = tp->notifier->shown.size();

        test::await(W::_check());
        settle();

        QCOMPARE(emitted, states);
        QCOMPARE(world.disconnects, 0); // the block is never lifted by the watchdog
        QStringList kinds;
        // Failed attempts are listed too, so a second, unexpected connect would show up as
        // "fresh+fresh" or "fresh+stored".
        for (const QString &c : world.confs)
            kinds << (c.contains(QLatin1String("fresh")) ? QStringLiteral("fresh")
                                                         : QStringLiteral("stored"));
        QCOMPARE(kinds.join(QLatin1Char('+')), connected);
        QCOMPARE(W::failureCounter(), counterAfter);
        QCOMPARE(tp->notifier->shown.size() - shownBefore, notifications);
        // No outcome in the table ends the wish to watch, neither a broken VPN nor a lost network.
        // Only a stop or a sign-out does that.
        QVERIFY(W::desired());
    }

    void graceSkipsTheFirstTicks() {
        // Starts from a copy of what init() set, so that only the grace differs.
        Durations d = Durations::get();
        d.queltaPostConnectGrace = std::chrono::hours(1);
        ScopedDurations scoped(d);
        start();
        world.up = false;
        test::await(W::_check());
        settle();
        QCOMPARE(world.connects, 0);
        // The tunnel is down, yet within the grace the tick neither connects nor changes the
        // state.
        QCOMPARE(W::state(), S::monitoring);
    }

    void signedOutMeansNoReconnect() {
        start();
        // Removing the stored token is what being signed out looks like to the tick. It then ends
        // the watch itself: state idle and nothing desired, instead of a recovery.
        tp->secrets->values.remove(QStringLiteral("auth_token"));
        world.up = false;
        test::await(W::_check());
        settle();
        QCOMPARE(world.connects, 0);
        QCOMPARE(W::state(), S::idle);
        QVERIFY(!W::desired());
    }

    // While the network is lost the tunnel is left alone, nothing is
    // counted or notified, and each tick asks only the back end, directly;
    // its first answer recovers with a replacing connect.
    void networkLostOnlyPingsTheBackEnd() {
        start();
        // The tunnel stays up in this test; it is only silent. The first tick therefore goes
        // through the full check before it settles on networkLost.
        world.backEndThrough = world.internetThrough = false;
        world.backEndDirect = world.internetDirect = false;
        test::await(W::_check());
        settle();
        QCOMPARE(W::state(), S::networkLost);
        emitted.clear();
        // Drops the probes of that first tick, which asked more than the back end.
        world.probes.clear();
        // Nine ticks are more than the seven failures that would notify, so counting by mistake
        // could not go unseen.
        for (int tick = 0; tick < 9; ++tick) {
            test::await(W::_check());
            settle();
        }
        QCOMPARE(emitted, QStringList{});
        // Exactly one probe per tick: the tunnel and the direct internet path are not asked while
        // the network is lost.
        QCOMPARE(world.probes, QStringList(9, QStringLiteral("backEndDirect")));
        QCOMPARE(world.connects, 0);
        QCOMPARE(W::failureCounter(), 0);
        QCOMPARE(tp->notifier->shown.size(), 0);
        // The network is back.
        world.backEndDirect = true;
        test::await(W::_check());
        settle();
        // No checkingWithoutTunnel this time: the direct answer that ended the lost state is
        // already the proof that check looks for.
        QCOMPARE(emitted, (QStringList{"recovering", "monitoring"}));
        QCOMPARE(world.connects, 1);
        QCOMPARE(world.disconnects, 0);
    }

    // The exit stops forwarding while its handshakes stay fresh: every round
    // recovers into a tunnel that passes nothing, and that is a failure, up
    // to the one notification. Once the exit forwards again, a tick finds
    // the tunnel healthy.
    void tunnelThatPassesNothingIsNeverARecovery() {
        Durations d = Durations::get();
        d.queltaRecoveryCooldown = std::chrono::milliseconds(1);
        ScopedDurations scoped(d);
        start();
        world.backEndThrough = world.internetThrough = false;
        // Each connect writes this value back into the through flags, so the tunnel stays up and
        // silent and every round starts from the same place.
        world.newTunnelPasses = false;
        for (int round = 1; round <= 7; ++round) {
            test::await(W::_check());
            settle();
            // Rounds 1 to 6 show nothing and the seventh shows the one notification, so this
            // catches one that comes too early as well as a missing one.
            QCOMPARE(tp->notifier->shown.size(), round == 7 ? 1 : 0);
        }
        QCOMPARE(W::state(), S::vpnBroken);
        QCOMPARE(world.connects, 7);
        QCOMPARE(world.disconnects, 0);
        // A connect that went through must not be logged as a success when nothing passes
        // afterwards.
        for (const LogEntry &e : AppLogService::getBuffer())
            QVERIFY2(!e.message.startsWith(QLatin1String("Recovery successful")), qPrintable(e.message));
        world.backEndThrough = world.internetThrough = world.newTunnelPasses = true;
        test::await(W::_check());
        settle();
        QCOMPARE(W::state(), S::monitoring);
        // Still seven: the tick saw traffic pass through the existing tunnel and had no reason to
        // replace it.
        QCOMPARE(world.connects, 7);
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
        // The log also holds the first seven failures, so the loop keeps the last match, which is
        // the eighth. Its number starts again at 1 because the seventh had set the counter to 0.
        for (const LogEntry &e : AppLogService::getBuffer())
            if (e.message.startsWith(QLatin1String("Recovery failed"))) lastFailure = e.message;
        QVERIFY2(lastFailure.startsWith(QLatin1String("Recovery failed (attempt #1/7)")),
                 qPrintable(lastFailure));
        // A success re-arms the notification: seven more failures notify again.
        world.connectOk = true;
        test::await(W::_check());
        settle();
        QCOMPARE(W::state(), S::monitoring);
        // The success left the counter at 0, so six failures stay below the limit and the next one
        // is the seventh again.
        failRecoveries(6);
        QCOMPARE(tp->notifier->shown.size(), 1);
        failRecoveries(1);
        QCOMPARE(tp->notifier->shown.size(), 2);
    }

    void stopDuringCooldownEndsTheRecovery() {
        Durations d = Durations::get();
        // Long enough to catch the recovery while it is still waiting and to stop it there.
        d.queltaRecoveryCooldown = std::chrono::milliseconds(300);
        ScopedDurations scoped(d);
        start();
        // One failure first, so that the next recovery has a cooldown to wait for.
        failRecoveries(1);
        // That failure made a download of its own; the later comparison is against this number,
        // not against zero.
        const int downloads = server->requestsTo(kConfPath).size();
        world.connectOk = true;
        // Launched rather than awaited, because the stop has to arrive while the recovery is under
        // way.
        launch(W::_check());
        QTRY_VERIFY(W::recovering());
        test::await(W::stopMonitoring());
        settle();
        // Waits beyond the 300 ms cooldown. A recovery that missed the stop would by then have
        // downloaded again and, with connects allowed, brought the tunnel up.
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
        // fakeConnect() counts before it sleeps, so this returns while the 200 ms connect is still
        // pending and the stop lands in its middle.
        QTRY_COMPARE(world.connects, 1);
        test::await(W::stopMonitoring());
        test::spin(400);
        QCOMPARE(W::state(), S::idle);
        QVERIFY(!world.up);
        // The pending connect still completes and sets the tunnel up after the stop. The one
        // disconnect undoes that, so the user's stop is what remains.
        QCOMPARE(world.disconnects, 1);
        QCOMPARE(emitted.last(), QStringLiteral("idle"));
    }

    // Follows one session through the stores: the configuration text, which holds the private key,
    // goes to the secret store, while the plain facts about it go to the preferences. A stop then
    // has to clean both.
    void sessionKeepsTheConfigurationInTheSecretStoreOnly() {
        test::await(W::startMonitoring(4, kStored, QStringLiteral("192.168.1.20")));
        QCOMPARE(tp->secrets->values.value(QStringLiteral("quelta_watchdog_conf_text")), kStored);
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_last_conf_text")));
        // Scans every preference value instead of known keys, so the key text is found wherever it
        // might be written.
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
        // The last client id outlives the stop, unlike the watchdog's own entries.
        QVERIFY(tp->prefs->contains(QStringLiteral("quelta_last_client_id")));
        QCOMPARE(AppLogService::queltaClientId, std::nullopt);
    }

    void refusedSecretWriteNeverFallsBackToPreferences() {
        // From here on the secret store refuses writes, so the configuration cannot be kept on
        // disk in the one place meant for it.
        tp->secrets->failWrites = true;
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_watchdog_conf_text")));
        for (const QString &key : tp->prefs->values.keys())
            QVERIFY2(!tp->prefs->values.value(key).toString().contains(QLatin1String("PrivateKey")),
                     qPrintable(key));
        QCOMPARE(W::state(), S::monitoring); // watching goes on with the configuration in memory
    }

    // The end of a session stops the watchdog before the tunnel goes down,
    // though the session knows no plan: the Quelta plan subscribed the stop.
    void signOutStopsTheWatchdog() {
        start();
        QVERIFY(W::desired());
        // The sign-out must report success as well as stop the watchdog.
        QVERIFY(test::await(SignOut::run(false)));
        QVERIFY(!W::desired());
        QCOMPARE(W::state(), S::idle);
    }

    // Nothing was started, so there is no client id to log and the message says null. The stop
    // still emits idle, once.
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
        // The first address decides: the IPv4 one after it is not used for a route.
        QTest::newRow("IPv6 first address, no local: keep-alive only")
            << "[Interface]\nAddress = fd00::5/128, 10.8.0.5/32\n[Peer]\nAllowedIPs = 0.0.0.0/0"
            << "<none>"
            << "[Interface]\nAddress = fd00::5/128, 10.8.0.5/32\n[Peer]\nAllowedIPs = 0.0.0.0/0\n"
               "PersistentKeepalive = 25";
        // Routes and keep-alive belong to a peer, so without one nothing is added at all.
        QTest::newRow("no peer section: unchanged") << "[Interface]\nAddress = 10.8.0.5/32"
                                                    << "192.168.1.20"
                                                    << "[Interface]\nAddress = 10.8.0.5/32";
    }
    void splitTunnelRewrite() {
        QFETCH(QString, conf);
        QFETCH(QString, localIp);
        QFETCH(QString, expected);
        // The marker in the data stands for no local address, which differs from an empty text.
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
        // Drops the scripted callbacks, so that the watchdog works through the tunnel service and
        // the fake plug-in beneath it.
        W::setOutside({});
        W::installTunnelHook();

        // The Quelta plan's own connect keeps it.
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        test::await(VeldraVpnService::connect(kStored, QStringLiteral("Quelta"), 4));
        QVERIFY(W::desired());
        // Another plan's connect stops it before the tunnel moves.
        bool desiredAtConnect = true;
        // Samples the watchdog at the moment the plug-in receives the connect, which proves the
        // order and not just the final state. The flag starts as true, so a connect that never
        // arrives fails the test too.
        plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("connect")) desiredAtConnect = W::desired();
        };
        test::await(VeldraVpnService::connect(kFresh, QStringLiteral("es"), 77));
        QVERIFY(!desiredAtConnect);
        QCOMPARE(W::state(), S::idle);

        // Any disconnect that is not the watchdog's own stops it too.
        plugin->onCall = nullptr;
        // The other plan's connect ended the watch, so it has to be started again before the
        // disconnect can be seen to stop it.
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        test::await(VeldraVpnService::disconnect());
        QVERIFY(!W::desired());
    }

    // Through the real tunnel service and plug-in interface: the check
    // without the tunnel is the plug-in's direct probe of the back end's
    // ping, and the recovery one replacing connect; no disconnect reaches
    // the plug-in, and the watchdog keeps watching.
    void checkWithoutTheTunnelNeverDisconnects() {
        auto plugin = std::make_shared<FakeTunnelPlugin>();
        plugin->replaces = true;
        plugin->directStatus = 204;
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        // The exit forwards nothing until the watchdog's connect.
        bool forwards = false;
        // Only the two probes through the tunnel are scripted. The direct probe and the connect
        // are left unset and reach the plug-in, where they are counted.
        W::Outside o;
        o.backEnd = [&forwards] { return answer(forwards); };
        o.internet = [&forwards] { return answer(forwards); };
        W::setOutside(o);
        W::installTunnelHook();
        test::await(VeldraVpnService::connect(kStored, QStringLiteral("Quelta"), 4));
        test::await(W::startMonitoring(4, kStored, std::nullopt));
        // Forgets the connect that set the scene, so the count of 1 below is the recovery's alone.
        plugin->calls.clear();
        // Traffic starts to pass only with the recovery's connect. Without that the probes
        // afterwards would fail and the recovery would count as a failure.
        plugin->onCall = [&forwards](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("connect")) forwards = true;
        };
        test::await(W::_check());
        settle();
        QVERIFY(W::desired());
        QCOMPARE(plugin->count(QStringLiteral("disconnect")), 0);
        QCOMPARE(plugin->count(QStringLiteral("probeDirect")), 1);
        QString probed;
        for (const auto &c : plugin->calls)
            if (c.op == QLatin1String("probeDirect")) probed = c.arg.toString();
        QVERIFY2(probed.endsWith(QLatin1String("/api/ping/")), qPrintable(probed));
        QCOMPARE(plugin->count(QStringLiteral("connect")), 1);
        QCOMPARE(W::state(), S::monitoring);
        // The callback refers to the local forwards, so it is removed before that variable goes
        // out of scope.
        plugin->onCall = nullptr;
    }

    // One row meets every condition for resuming, and each of the others breaks exactly one of
    // them.
    void tunnelLeftUpAcrossARestartIsWatchedAgain_data() {
        QTest::addColumn<QString>("savedService");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("our tunnel, up") << "Quelta" << true << true << true;
        QTest::newRow("our tunnel, down") << "Quelta" << false << true << false;
        // The name begins with "Quelta" but is another plan's, so comparing only the beginning
        // would wrongly take this tunnel over.
        QTest::newRow("another plan's tunnel") << "Quelta-Invited" << true << true << false;
        QTest::newRow("signed out meanwhile") << "Quelta" << true << false << false;
    }
    void tunnelLeftUpAcrossARestartIsWatchedAgain() {
        QFETCH(QString, savedService);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, signedIn);
        QFETCH(bool, resumed);
        test::await(W::startMonitoring(4, kStored, QStringLiteral("192.168.1.20")));
        // The tunnel's own record of its last session is separate from the watchdog's. It says
        // whose tunnel was left up, with the endpoint and client id of the stored configuration.
        test::await(VpnPrefs::saveSession(savedService, QStringLiteral("203.0.113.2"), 51820, 4));
        // Clears the memory but not the preferences or secrets, which is what a restart leaves.
        W::resetForTests(); // a new run: nothing in memory
        installWorld();
        world.up = tunnelUp;
        if (!signedIn) tp->secrets->values.remove(QStringLiteral("auth_token"));
        QCOMPARE(test::await(W::resumeIfLeftUp()), resumed);
        QCOMPARE(W::desired(), resumed);
        if (resumed) {
            QCOMPARE(W::state(), S::monitoring);
            // Nothing was left in memory, so the text and the local address can only have been
            // read back from the stores.
            QCOMPARE(W::session()->confText, kStored);
            QCOMPARE(W::session()->localIp, std::optional<QString>(QStringLiteral("192.168.1.20")));
        } else {
            // A session that is not resumed must not leave its private key behind in the secret
            // store.
            QVERIFY(!tp->secrets->values.contains(QStringLiteral("quelta_watchdog_conf_text")));
        }
    }
};

// Runs the private slots with an event loop but without a GUI, which the awaits and timers here
// need. The generated moc file is included below because the class is declared in this source
// file.
QTEST_GUILESS_MAIN(QueltaWatchdogTest)
#include "quelta_watchdog_test.moc"
