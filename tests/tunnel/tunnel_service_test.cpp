/*
 * Drives the static VPN service through connecting, disconnecting, status, counters and latency
 * against a scripted plug-in, an in-memory platform and shortened time limits. A connect
 * initialises the plug-in, sets up the tunnel, deals with a tunnel that is already there, hands
 * over the configuration, polls the status until it reads connected and then saves the session.
 * The tests follow that path by the plug-in's recorded calls, the tunnel log and the stored keys.
 * Service, log and transition counter are static and shared by all tests, so init() and cleanup()
 * both reset them.
 */
#include "core/durations.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "tunnel/status.h"
#include "tunnel/veldra_logger.h"
#include "tunnel/vpn_transition.h"
#include "tunnel_test_access.h"

#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;
using test::await;
using Step = FakeTunnelPlugin::Step;
using ServiceSetup = std::function<void(FakeTunnelPlugin &, TestPlatform &)>;
// Rows of the outcome table carry a function that prepares the plug-in and the platform.
Q_DECLARE_METATYPE(ServiceSetup)
Q_DECLARE_METATYPE(FakeTunnelPlugin::Step)
Q_DECLARE_METATYPE(std::function<QCoro::Task<void>()>)

namespace {
// The input needs each kind of rewriting. On its way to the plug-in the DNS entry becomes the
// resolver that init() puts into the settings, the blank line goes, ::0/0 turns into ::/0 and a
// keepalive line is added at the end. The two secret values differ, so a test can search the log
// for each of them.
const QString kServiceConf = QStringLiteral("[Interface]\n"
                                            "PrivateKey = UFJJVkFURS1LRVktVkFMVUU=\n"
                                            "Address = 10.66.66.2/32\n"
                                            "DNS = 8.8.8.8\n"
                                            "\n"
                                            "[Peer]\n"
                                            "PublicKey = cHVibGlj\n"
                                            "PresharedKey = UFJFU0hBUkVELVZBTFVF\n"
                                            "AllowedIPs = 0.0.0.0/0, ::0/0\n"
                                            "Endpoint = 203.0.113.2:51820\n");
// What the plug-in must receive for kServiceConf.
const QString kSentConf = QStringLiteral("[Interface]\n"
                                         "PrivateKey = UFJJVkFURS1LRVktVkFMVUU=\n"
                                         "Address = 10.66.66.2/32\n"
                                         "DNS = 9.9.9.9\n"
                                         "[Peer]\n"
                                         "PublicKey = cHVibGlj\n"
                                         "PresharedKey = UFJFU0hBUkVELVZBTFVF\n"
                                         "AllowedIPs = 0.0.0.0/0, ::/0\n"
                                         "Endpoint = 203.0.113.2:51820\n"
                                         "PersistentKeepalive = 25");

// A process that started, finished and ended with code 0. A test changes single fields of the
// result to get another ending.
ProcessResult serviceAnswer(const QByteArray &out) {
    ProcessResult r;
    r.started = r.finished = true;
    r.exitCode = 0;
    r.stdOut = out;
    return r;
}
// The line ends are \r\n, as Windows programs write them, so the state has to be found in spite of
// them.
const QByteArray kRunning = "SERVICE_NAME: QueltaVeldra\r\n        STATE              : 4  RUNNING\r\n";
const QByteArray kStopped = "SERVICE_NAME: QueltaVeldra\r\n        STATE              : 1  STOPPED\r\n";

// True when the wanted lines occur in this order, with other lines allowed between them. For
// wanted {a, c} in {a, b, c}, i goes to 1 at a, stays at b and reaches 2 at c. For {c, a} it stops
// at 1, as nothing follows c. An empty wanted list is always found.
bool isSubsequence(const QStringList &wanted, const QStringList &all) {
    qsizetype i = 0;
    for (const QString &line : all)
        if (i < wanted.size() && line == wanted[i]) ++i;
    return i == wanted.size();
}
} // namespace

class TunnelServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> m_platform;
    std::shared_ptr<FakeTunnelPlugin> m_plugin;
    // The shortened limits hold as long as this object lives. A test may put a second one on top
    // for its own scope.
    std::unique_ptr<ScopedDurations> m_durations;

    // With a 300 ms deadline and a poll every 10 ms, a wait gets up to about 30 looks at the
    // status before it gives up. The settle time of 100 ms leaves the transition flag up long
    // enough to be seen after a connect has returned.
    static Durations fast() {
        Durations d;
        d.pluginInit = d.pluginSetupTunnel = d.pluginConnect = d.pluginDisconnect = d.pluginStatus =
            d.pluginStats = 300ms;
        d.serviceQueryRun = 300ms;
        d.waitConnectedDeadline = d.waitDisconnectedDeadline = 300ms;
        d.waitConnectedPoll = d.waitDisconnectedPoll = 10ms;
        d.transitionSettle = 100ms;
        return d; // the 5 s service cache stays as it is
    }

    // The tunnel log, oldest first, as "level message".
    static QStringList log() {
        // The logger hands out its entries newest first, so they are walked from the back.
        QStringList out;
        const auto entries = VeldraLogger::entries();
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            out << veldraLogLevelName(it->level) + ' ' + it->message;
        return out;
    }
    // Finds the newest entry with this exact message. If there is none, an empty entry comes back,
    // and the caller's comparison of its data fails.
    static VeldraLogEntry entry(const QString &message) {
        for (const auto &e : VeldraLogger::entries())
            if (e.message == message) return e;
        return {};
    }
    // The keys keep the order in which the entry holds them, and the tests compare that order too.
    // An entry without data gives an empty list.
    static QStringList dataKeys(const VeldraLogEntry &e) {
        QStringList keys;
        for (const auto &[k, v] : e.data.value_or(VeldraLogData{}))
            keys << k;
        return keys;
    }
    // Turns the end of a task into text: empty for success, otherwise the message of the
    // exception. The task is taken over and awaited here, so a caller with a named task has to
    // move it in.
    QString errorOf(QCoro::Task<void> task) {
        try {
            await(std::move(task));
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return {};
    }
    QVariantMap &prefs() { return m_platform->prefs->values; }

private slots:
    void init() {
        // The limits come first, so that everything built after them already runs under them.
        m_durations = std::make_unique<ScopedDurations>(fast());
        m_platform = std::make_unique<TestPlatform>();
        // Differs from the DNS entry of kServiceConf, so that a replaced entry can be told from
        // one passed through.
        m_platform->settings->dnsResolver = QStringLiteral("9.9.9.9");
        m_platform->install();
        m_plugin = std::make_shared<FakeTunnelPlugin>();
        m_platform->installTunnel(m_plugin);
        VeldraVpnService::resetForTests();
        // Set after the reset, here and in the test that resets half-way. Service queries then go
        // to sc.exe, which the fake process runner answers, so the Windows path is tested on Linux
        // too.
        VeldraVpnService::setUseWindowsServiceQuery(true);
        VeldraLogger::resetForTests();
        VpnTransition::resetForTests();
    }
    void cleanup() {
        // The static state goes first, while the plug-in and the platform it may refer to still
        // exist. The time limits are the last to go, in reverse of init().
        VeldraVpnService::resetForTests();
        VeldraLogger::resetForTests();
        VpnTransition::resetForTests();
        m_plugin.reset();
        m_platform.reset();
        m_durations.reset();
    }

    // --- connecting -------------------------------------------------------

    void connectRunsEveryStepAndLogsItWithoutSecrets() {
        await(VeldraVpnService::connect(kServiceConf, "de", 42));

        // The first status asks whether an old tunnel has to go; the second is the first poll
        // after the connect and already reads connected.
        QCOMPARE(m_plugin->ops(), (QStringList{"initialize", "setupTunnel", "status", "connect", "status"}));
        // The indices rely on the order just compared: 1 is the set-up and 3 the connect.
        QCOMPARE(m_plugin->calls[1].arg, QVariant(QVariantMap{{"win32ServiceName", "QueltaVeldra"}}));
        QCOMPARE(m_plugin->calls[3].arg.toString(), kSentConf);
        // The complete log is compared and not a selection, so a line added to the connect path
        // has to be added here as well. The "init() skipped" line comes from a step within the
        // connect that asks for initialisation a second time.
        QCOMPARE(log(),
                 (QStringList{"info connect() started", "debug Parsed endpoint before connect",
                              "info Normalized config before prepare/connect", "info nativeInit started",
                              "info nativeInit OK", "debug init() skipped: already initialized",
                              "info _wg.connect(cfg) starting (windows)",
                              "info _wg.connect(cfg) returned OK (windows)",
                              "info _waitUntilConnected -> connected", "info Session saved",
                              "info connect() finished successfully"}));

        const auto started = entry("connect() started");
        QCOMPARE(dataKeys(started), (QStringList{"country", "sessionId", "providerBundleId", "tunnelName"}));
        QCOMPARE(started.dataValue("sessionId").toLongLong(), 42);
        QCOMPARE(started.dataValue("providerBundleId").toString(), m_platform->settings->providerBundleId);
        // This names the system the test runs on, while "(windows)" in the other lines follows the
        // chosen service query.
        QCOMPARE(entry("nativeInit started").dataValue("platform").toString(), QStringLiteral("linux"));
        const auto parsed = entry("Parsed endpoint before connect");
        QCOMPARE(dataKeys(parsed), (QStringList{"endpointIp", "endpointPort"}));
        QCOMPARE(parsed.dataValue("endpointPort").toInt(), 51820);
        const auto saved = entry("Session saved");
        QCOMPARE(dataKeys(saved), (QStringList{"country", "serverIp", "serverPort", "sessionId"}));
        QCOMPARE(saved.dataValue("serverIp").toString(), QStringLiteral("203.0.113.2"));

        // The configuration reaches the log only masked.
        const QString logged =
            entry("Normalized config before prepare/connect").dataValue("wireguard_conf").toString();
        QVERIFY(logged.contains("PrivateKey = ***") && logged.contains("PresharedKey = ***"));
        // The log is also kept in the preferences, so the stored copy is searched for both secrets
        // too.
        const QString stored = prefs().value(VeldraLogger::storageKey).toStringList().join('\n');
        QVERIFY(!stored.contains("UFJJVkFURS1LRVktVkFMVUU=") && !stored.contains("UFJFU0hBUkVELVZBTFVF"));

        const auto session = await(VpnPrefs::loadSession());
        QVERIFY(session);
        // The country and the identifier come from the caller, the address and the port from the
        // Endpoint line.
        QCOMPARE(*session, (SavedVpnSession{"de", "203.0.113.2", 51820, 42}));
    }

    // Every way a connect can end, with what the caller gets, what the log
    // says and what is stored.
    void connectOutcomes_data() {
        // The last column tells how much is stored afterwards: "full" means country and address,
        // "country" means no address, and "none" means neither. The number of connects shows
        // whether a failure came before or after the configuration was handed over.
        QTest::addColumn<ServiceSetup>("setup");
        QTest::addColumn<QString>("conf");
        QTest::addColumn<qint64>("sessionId");   // -1: missing
        QTest::addColumn<QString>("error");      // part of the error text; empty: success
        QTest::addColumn<QStringList>("logged"); // in this order, among the other lines
        QTest::addColumn<int>("connects");
        QTest::addColumn<QString>("saved"); // "full", "country" or "none"

        const ServiceSetup none = [](FakeTunnelPlugin &, TestPlatform &) {};
        QTest::newRow("success") << none << kServiceConf << qint64(7) << ""
                                 << QStringList{"info connect() finished successfully"} << 1 << "full";
        // The error is logged twice, first by init() and then by the connect() that called it. The
        // configuration never reaches the plug-in.
        QTest::newRow("initialise fails") << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) {
            p.script("initialize", Step::fail("E_INIT", "driver missing"));
        }) << kServiceConf << qint64(7) << "driver missing"
                                          << QStringList{"error init() failed", "error connect() failed"} << 0
                                          << "none";
        QTest::newRow("setupTunnel fails") << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) {
            p.script("setupTunnel", Step::fail("E_SETUP", "denied"));
        }) << kServiceConf << qint64(7) << "denied"
                                           << QStringList{"error connect() failed"} << 0 << "none";
        // The refusal does not ask for a new tunnel set-up, so there is one attempt and no second.
        QTest::newRow("plug-in refuses the configuration")
            << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) {
                   p.script("connect", Step::fail("E_CONF", "bad key"));
               })
            << kServiceConf << qint64(7) << "bad key" << QStringList{"error connect() failed"} << 1 << "none";
        // The plug-in accepts the configuration but its status stays at "connecting" until the
        // deadline has passed. The error names the last status seen.
        QTest::newRow("tunnel never reports connected")
            << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) { p.statusAfterConnect = "connecting"; })
            << kServiceConf << qint64(7) << "WireGuard no quedó conectado (status=TunnelStatus.connecting)"
            << QStringList{"error _waitUntilConnected timeout", "error connect() failed"} << 1 << "none";
        // The old tunnel stops half-way down. The wait for it runs out, and the new configuration
        // is not handed over, hence no connects.
        QTest::newRow("previous tunnel does not go down")
            << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) {
                   p.statusText = "connected";
                   p.statusAfterDisconnect = "disconnecting";
               })
            << kServiceConf << qint64(7) << "Túnel no quedó disconnected (status=disconnecting)"
            << QStringList{"info disconnectIfConnected -> tunnel not clean (TunnelStatus.connected), forcing "
                           "disconnect",
                           "error _waitUntilDisconnected timeout", "error connect() failed"}
            << 0 << "none";
        // The first scripted status answers the look before the disconnect, the second the wait
        // after it. A refused disconnect is just a warning as long as the tunnel is then seen to
        // be down.
        QTest::newRow("clean-up disconnect fails, tunnel goes down anyway")
            << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) {
                   p.statusText = "unknown";
                   p.script("disconnect", Step::fail("E_DISC", "busy"));
                   p.script("status", Step::ok("unknown"));
                   p.script("status", Step::ok("disconnected"));
               })
            << kServiceConf << qint64(7) << ""
            << QStringList{"info disconnectIfConnected -> tunnel not clean (TunnelStatus.unknown), forcing "
                           "disconnect",
                           "warn disconnectIfConnected -> disconnect failed (continuamos)",
                           "info disconnectIfConnected -> previous session cleared",
                           "info connect() finished successfully"}
            << 1 << "full";
        // The first status finds the old tunnel up; the second, read during the wait, fails. That
        // error is logged but does not end the connect.
        QTest::newRow("status unreadable while waiting for the old tunnel to go")
            << ServiceSetup([](FakeTunnelPlugin &p, TestPlatform &) {
                   p.script("status", Step::ok("connected"));
                   p.script("status", Step::fail("E_STATUS", "no answer"));
               })
            << kServiceConf << qint64(7) << ""
            << QStringList{"error status() failed", "info disconnectIfConnected -> previous session cleared",
                           "info connect() finished successfully"}
            << 1 << "full";
        // Without the Endpoint line there is no address and port to save. The connect still counts
        // as a success, and the log carries a warning.
        QTest::newRow("no endpoint: only the country")
            << none << QString(kServiceConf).remove("Endpoint = 203.0.113.2:51820\n") << qint64(7) << ""
            << QStringList{"warn Endpoint could not be parsed. Only country was saved",
                           "info connect() finished successfully"}
            << 1 << "country";
        // The missing identifier is noticed when the session is to be saved, after the plug-in's
        // connect has run. The caller gets an error while the tunnel is up, and not even the
        // country is stored.
        QTest::newRow("endpoint without session id: fails after the tunnel came up")
            << none << kServiceConf << qint64(-1) << "sessionId" << QStringList{"error connect() failed"} << 1
            << "none";
    }
    void connectOutcomes() {
        QFETCH(ServiceSetup, setup);
        QFETCH(QString, conf);
        QFETCH(qint64, sessionId);
        QFETCH(QString, error);
        QFETCH(QStringList, logged);
        QFETCH(int, connects);
        QFETCH(QString, saved);
        // Runs after init(), so it changes a plug-in without leftovers from the row before.
        setup(*m_plugin, *m_platform);

        const QString got = errorOf(VeldraVpnService::connect(
            conf, "fr", sessionId < 0 ? std::nullopt : std::optional<qint64>(sessionId)));

        if (error.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(error), qPrintable(got));
        // On failure the whole log is printed, as the missing line alone would not show how far
        // the connect got.
        QVERIFY2(isSubsequence(logged, log()), qPrintable(log().join('\n')));
        QCOMPARE(m_plugin->count("connect"), connects);
        // The service never takes the new tunnel down by itself, not even
        // after a failure (the caller decides).
        QVERIFY(m_plugin->ops().lastIndexOf("disconnect") < m_plugin->ops().lastIndexOf("connect") ||
                connects == 0);
        QCOMPARE(prefs().contains("vpn_last_country"), saved != "none");
        QCOMPARE(prefs().contains("vpn_server_ip"), saved == "full");
        // The depth falls as soon as the connect ends, while the flag stays up for the settle
        // time.
        QCOMPARE(VpnTransition::depth(), 0);
        QVERIFY(VpnTransition::active.value()); // settling, also after a failure
    }

    // A connect while another tunnel is up (a country switch, another plan's
    // connect): a plug-in that replaces in place keeps the old tunnel until
    // the new one is there; otherwise, or when the old one is neither up nor
    // down, it is taken down first.
    void connectOverARunningTunnel_data() {
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<QString>("before"); // the plug-in's status before the connect
        QTest::addColumn<int>("disconnects");
        QTest::addColumn<QString>("logged"); // empty: neither line

        QTest::newRow("replaced in place") << true << "connected" << 0
                                           << "info connect -> replacing the running tunnel in place "
                                              "(TunnelStatus.connected)";
        // A tunnel that is still coming up is replaced in the same way as one that is up, with no
        // disconnect between.
        QTest::newRow("replaced while still connecting")
            << true << "connecting" << 0
            << "info connect -> replacing the running tunnel in place (TunnelStatus.connecting)";
        QTest::newRow("replacing plug-in, nothing up") << true << "disconnected" << 0 << "";
        // Going down and unknown are not replaced in place, even by a plug-in that can do it: the
        // service takes the tunnel down once and then connects.
        QTest::newRow("replacing plug-in, tunnel going down")
            << true << "disconnecting" << 1
            << "info disconnectIfConnected -> tunnel not clean (TunnelStatus.disconnecting), forcing "
               "disconnect";
        QTest::newRow("replacing plug-in, status unreadable")
            << true << "unknown" << 1
            << "info disconnectIfConnected -> tunnel not clean (TunnelStatus.unknown), forcing disconnect";
        // The same "connected" status that a replacing plug-in keeps leads to one disconnect here.
        QTest::newRow("plug-in without replacement")
            << false << "connected" << 1
            << "info disconnectIfConnected -> tunnel not clean (TunnelStatus.connected), forcing disconnect";
    }
    void connectOverARunningTunnel() {
        QFETCH(bool, replaces);
        QFETCH(QString, before);
        QFETCH(int, disconnects);
        QFETCH(QString, logged);
        m_plugin->replaces = replaces;
        m_plugin->statusText = before;
        // An older session with another address is stored, so that both its removal and the saving
        // of the new one can be seen.
        await(VpnPrefs::saveSession("es", "203.0.113.9", 51820, 5));
        std::optional<bool> savedAtConnect;
        // Looks at the store at the moment the plug-in receives the connect, between the end of
        // the old session and the saving of the new one. That state is gone once connect()
        // returns. If the plug-in never got a connect, the optional would stay empty and fail the
        // comparison.
        m_plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("connect")) savedAtConnect = prefs().contains("vpn_server_ip");
        };

        await(VeldraVpnService::connect(kServiceConf, "fr", 6));

        QCOMPARE(m_plugin->count("disconnect"), disconnects);
        QCOMPARE(m_plugin->count("connect"), 1);
        // Both lines are sought in each row: the one the row names must be there in full, and the
        // other must be missing. filter() with value(0) gives an empty string when nothing
        // matches, so a row with an empty "logged" demands that neither line appears.
        for (const char *line : {"info connect -> replacing the running tunnel in place",
                                 "info disconnectIfConnected -> tunnel not clean"})
            QCOMPARE(log().filter(QLatin1String(line)).value(0),
                     logged.startsWith(QLatin1String(line)) ? logged : QString());
        // The old session ends before the plug-in gets the new configuration
        // (an old tunnel that was never up keeps it), the new one is saved.
        QCOMPARE(savedAtConnect, std::optional<bool>(before == QLatin1String("disconnected")));
        const auto session = await(VpnPrefs::loadSession());
        QVERIFY(session);
        QCOMPARE(*session, (SavedVpnSession{"fr", "203.0.113.2", 51820, 6}));
    }

    // What the Veldra dashboard calls before fetching a new country's
    // configuration: nothing reaches a plug-in that replaces in place.
    void disconnectUnlessReplaceable_data() {
        QTest::addColumn<bool>("replaces");
        QTest::addColumn<QStringList>("ops");
        QTest::newRow("replacing plug-in") << true << QStringList{};
        // The status before the disconnect finds a tunnel to take down; the one after it confirms
        // that the tunnel has gone.
        QTest::newRow("plug-in without replacement")
            << false << QStringList{"initialize", "status", "disconnect", "status"};
    }
    void disconnectUnlessReplaceable() {
        QFETCH(bool, replaces);
        QFETCH(QStringList, ops);
        m_plugin->replaces = replaces;
        m_plugin->statusText = QStringLiteral("connected");
        await(VeldraVpnService::disconnectUnlessReplaceable());
        QCOMPARE(m_plugin->ops(), ops);
        QCOMPARE(m_plugin->statusText,
                 replaces ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    }

    void connectAsksForTunnelSetupAgainOnce_data() {
        // Each row scripts the answers to two connects. A second attempt follows when setupTunnel
        // is named in the message or the details, or when the code reads Invalid State. In the
        // rows with one connect the second answer stays unused.
        QTest::addColumn<Step>("first");
        QTest::addColumn<Step>("second");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("connects");
        QTest::newRow("message names setupTunnel")
            << Step::fail("E_CONNECT", "Call setupTunnel first") << Step::ok() << true << 2;
        QTest::newRow("details name it, any case")
            << Step::fail("E_CONNECT", std::nullopt, QVariantMap{{"hint", "run SETUPTUNNEL"}}) << Step::ok()
            << true << 2;
        QTest::newRow("invalid state code")
            << Step::fail("Invalid State", "tunnel gone") << Step::ok() << true << 2;
        // The retry is no loop: the second refusal names setupTunnel again and still goes to the
        // caller.
        QTest::newRow("second refusal passed on, no third try")
            << Step::fail("E", "setupTunnel needed") << Step::fail("E", "setupTunnel needed") << false << 2;
        QTest::newRow("other error not retried")
            << Step::fail("E_CONF", "bad peer") << Step::ok() << false << 1;
        // The plug-in gives no answer at all, so the call ends at its limit, and that is no
        // request for a new set-up.
        QTest::newRow("time-out not retried") << Step::never() << Step::ok() << false << 1;
    }
    void connectAsksForTunnelSetupAgainOnce() {
        QFETCH(Step, first);
        QFETCH(Step, second);
        QFETCH(bool, succeeds);
        QFETCH(int, connects);
        m_plugin->script("connect", first);
        m_plugin->script("connect", second);

        const QString error = errorOf(VeldraVpnService::connect(kServiceConf, "de", 1));

        QCOMPARE(error.isEmpty(), succeeds);
        QCOMPARE(m_plugin->count("connect"), connects);
        // A set-up precedes each attempt, so the two counts are equal in every row: one and one,
        // or two and two.
        QCOMPARE(m_plugin->count("setupTunnel"), connects);
        QCOMPARE(log().contains("info connect requested setupTunnel again, retrying once (windows)"),
                 connects == 2);
        if (connects == 2) // the set-up is sent again between the two attempts
            QCOMPARE(m_plugin->ops().mid(m_plugin->ops().indexOf("connect"), 3),
                     (QStringList{"connect", "setupTunnel", "connect"}));
    }

    // Each plug-in call is paired with a public action that leads to it. The set-up has no action
    // of its own here and is reached through connect().
    void everyPluginCallIsBounded_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<std::function<QCoro::Task<void>()>>("action");
        const std::function<QCoro::Task<void>()> connect = [] {
            return VeldraVpnService::connect(kServiceConf, "de", 1);
        };
        QTest::newRow("initialize") << "initialize"
                                    << std::function<QCoro::Task<void>()>(&VeldraVpnService::init);
        QTest::newRow("setupTunnel") << "setupTunnel" << connect;
        QTest::newRow("connect") << "connect" << connect;
        QTest::newRow("disconnect") << "disconnect"
                                    << std::function<QCoro::Task<void>()>(&VeldraVpnService::disconnect);
        // status() yields a value, so it is wrapped to fit the column, whose tasks yield nothing.
        QTest::newRow("status") << "status" << std::function<QCoro::Task<void>()>([]() -> QCoro::Task<void> {
            co_await VeldraVpnService::status();
        });
    }
    void everyPluginCallIsBounded() {
        QFETCH(QString, op);
        QFETCH(std::function<QCoro::Task<void>()>, action);
        // The plug-in never answers this operation, so without a limit in the service the action
        // would not come back.
        m_plugin->setDefault(op, Step::never());
        const QString error = errorOf(action());
        QVERIFY2(error.contains("timeout", Qt::CaseInsensitive), qPrintable(error));
        // Exactly one call also shows that the service does not repeat an operation that timed
        // out.
        QCOMPARE(m_plugin->count(op), 1);
    }

    // connectSelective > connect > disconnectIfConnected: the nested runs
    // move the depth, the flag rises once and falls once.
    void nestedTransitions() {
        QList<QPair<QString, int>> depths;
        // The depth has to be read during the plug-in calls, while the nested runs are still open.
        // It is 1 under connectSelective, 2 under connect and 3 for the status read under
        // disconnectIfConnected, then 2 again for the plug-in's connect and the poll after it.
        m_plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            depths.append({c.op, VpnTransition::depth()});
        };
        QList<bool> changes;
        auto sub = VpnTransition::active.listen([&](const bool &v) { changes.append(v); });

        await(VeldraVpnService::connectSelective({"firefox", "curl"}, kServiceConf, "de", 3));

        QCOMPARE(depths,
                 (QList<QPair<QString, int>>{
                     {"initialize", 1}, {"setupTunnel", 2}, {"status", 3}, {"connect", 2}, {"status", 2}}));
        QCOMPARE(entry("connectSelective() started").dataValue("allowedAppsCount").toInt(), 2);
        QCOMPARE(VpnTransition::depth(), 0);
        // The flag falls after the settle time and not together with the depth, so this comparison
        // waits. Exactly one true and one false show that the nested runs did not make it flicker.
        QTRY_COMPARE(changes, (QList<bool>{true, false}));
    }

    // --- initialisation ---------------------------------------------------

    void concurrentInitsShareOneAttempt_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("succeeds") << false;
        QTest::newRow("fails, next call tries again") << true;
    }
    void concurrentInitsShareOneAttempt() {
        QFETCH(bool, fails);
        // The delay of 50 ms keeps the first initialisation under way while the second is asked
        // for.
        m_plugin->script("initialize", (fails ? Step::fail("E_INIT", "no driver") : Step::ok()).after(50ms));
        // Both tasks run from the moment of the call, before either is awaited, so they really
        // overlap.
        auto a = VeldraVpnService::init();
        auto b = VeldraVpnService::init();
        const QString errorA = errorOf(std::move(a));
        const QString errorB = errorOf(std::move(b));
        // One call on the plug-in serves both: the second caller gets the same result, with the
        // same error text, and a failure is logged once.
        QCOMPARE(m_plugin->count("initialize"), 1);
        QCOMPARE(errorA.isEmpty(), !fails);
        QCOMPARE(errorB, errorA);
        QVERIFY(log().contains("debug init() waiting for in-flight initialization"));
        QCOMPARE(log().count("error init() failed"), fails ? 1 : 0);
        QCOMPARE(VeldraVpnServiceTestAccess::initialized(), !fails);

        // A failure is not remembered: the third call initialises anew, which makes two calls, and
        // succeeds because the script held a single failure. After a success the third call is
        // skipped and the count stays at 1.
        await(VeldraVpnService::init());
        QCOMPARE(m_plugin->count("initialize"), fails ? 2 : 1);
        QVERIFY(VeldraVpnServiceTestAccess::initialized());
        QCOMPARE(log().last(), fails ? QString("info nativeInit OK")
                                     : QString("debug init() skipped: already initialized"));
    }

    void packetForwardingErrorIsTolerated_data() {
        // The phrase may stand in the message, the code or the details of the error. The plug-in
        // then counts as initialised although the call failed.
        QTest::addColumn<Step>("failure");
        QTest::addColumn<bool>("tolerated");
        QTest::newRow("in the message")
            << Step::fail("E", "Could Not Stop Packet Forwarding: access denied") << true;
        QTest::newRow("in the code") << Step::fail("could not stop packet forwarding") << true;
        QTest::newRow("in the details")
            << Step::fail("E", std::nullopt, QVariantMap{{"cause", "could not stop packet forwarding"}})
            << true;
        // Shares the beginning "could not stop" with the tolerated error and is still passed on,
        // so the beginning alone is not enough.
        QTest::newRow("other error") << Step::fail("E", "could not stop the service") << false;
    }
    void packetForwardingErrorIsTolerated() {
        QFETCH(Step, failure);
        QFETCH(bool, tolerated);
        m_plugin->script("initialize", failure);
        QCOMPARE(errorOf(VeldraVpnService::init()).isEmpty(), tolerated);
        QCOMPARE(VeldraVpnServiceTestAccess::initialized(), tolerated);
    }

    void runningServiceSkipsInitialise() {
        // One query finds the service running, and that replaces the plug-in's own initialisation
        // altogether.
        m_platform->processes->handler = [](const QString &, const QStringList &) {
            return serviceAnswer(kRunning);
        };
        await(VeldraVpnService::init());
        QCOMPARE(m_plugin->count("initialize"), 0);
        QCOMPARE(m_platform->processes->calls.size(), 1);
        QCOMPARE(m_platform->processes->calls[0].program, QStringLiteral("sc.exe"));
        QCOMPARE(m_platform->processes->calls[0].args, (QStringList{"query", "QueltaVeldra"}));
    }

    // --- status and the service query -------------------------------------

    void runningServiceMeansConnected() {
        // The service's answer outweighs the plug-in's: the plug-in says disconnected and status()
        // still gives connected. The stream does not take part in this and passes on what the
        // plug-in reports.
        m_platform->processes->handler = [](const QString &, const QStringList &) {
            return serviceAnswer(kRunning);
        };
        QList<TunnelStatus> streamed;
        // Listening starts before the status is set, so that the report is not missed.
        auto sub = VeldraVpnService::statusStream().listen([&](const TunnelStatus &s) { streamed << s; });
        m_plugin->setStatus("disconnected");
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::connected);
        QCOMPARE(await(VeldraVpnService::isConnected()), true);
        QTRY_COMPARE(streamed, QList<TunnelStatus>{TunnelStatus::disconnected}); // the plug-in's own view
    }

    void serviceQueryCache() {
        int runs = 0;
        QByteArray answer = kStopped;
        bool finishes = true;
        // The handler refers to the variables above, so the test can change the service's answer
        // between calls and count the queries that really ran.
        m_platform->processes->handler = [&](const QString &, const QStringList &) {
            ++runs;
            ProcessResult r = serviceAnswer(answer);
            r.finished = finishes;
            return r;
        };
        Durations d = fast();
        // Shortened from 5 s, so that the test can wait for the cache to expire.
        d.serviceQueryCache = 400ms;
        ScopedDurations shortCache(d);

        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::disconnected); // init + status: one run
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::disconnected);
        QCOMPARE(runs, 1);

        answer = kRunning;
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::disconnected); // still the cached answer
        // The macro evaluates the call again in each round. The rounds get the cached answer until
        // the 400 ms are over, and the first one after that asks the service and finds it running.
        QTRY_COMPARE_WITH_TIMEOUT(await(VeldraVpnService::status()), TunnelStatus::connected, 3000);
        // The figures below are counted from here, so they do not depend on how many rounds the
        // wait took.
        const int afterExpiry = runs;

        // A query that does not finish answers "not running" and leaves the
        // cache as it was, so once expired every call asks again.
        test::spin(450);
        // The spin of 450 ms has outlasted the cache, so the next call has to ask. The output
        // still says RUNNING, which shows that the text of an unfinished query does not count.
        finishes = false;
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::disconnected);
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::disconnected);
        QCOMPARE(runs, afterExpiry + 2);

        // A plug-in that says connected is believed without a query.
        m_plugin->statusText = "connected";
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::connected);
        QCOMPARE(runs, afterExpiry + 2);
    }

    // The 5 s cache would hide a service that started meanwhile; the steps
    // that must see the service's present state clear it.
    void cacheIsClearedWhereTheStateMustBeFresh() {
        QByteArray answer = kStopped;
        int runs = 0;
        m_platform->processes->handler = [&](const QString &, const QStringList &) {
            ++runs;
            return serviceAnswer(answer);
        };
        // Leaves "not running" in a cache that is good for 5 s. Unless disconnect() clears it, the
        // status after it would still read disconnected.
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::disconnected);

        // disconnect() clears it.
        answer = kRunning;
        await(VeldraVpnService::disconnect());
        QCOMPARE(await(VeldraVpnService::status()), TunnelStatus::connected);

        // Every poll of the connect wait asks again: the plug-in keeps saying
        // "connecting" while the service comes up on the third query.
        VeldraVpnService::resetForTests();
        // The second half starts from a service that remembers nothing, so the kind of query has
        // to be chosen again.
        VeldraVpnService::setUseWindowsServiceQuery(true);
        m_plugin->statusText = "disconnected";
        m_plugin->statusAfterConnect = "connecting";
        answer = kStopped;
        bool tunnelRequested = false;
        // Counts from the plug-in's connect on, so earlier queries do not matter. Once two queries
        // have found the service stopped, the next status call switches the answer, and the query
        // that follows it sees the service running. If the wait lived on a cached answer, the
        // count would not reach two and the connect would time out.
        m_plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == "connect") {
                tunnelRequested = true;
                runs = 0;
            }
            if (c.op == "status" && tunnelRequested && runs >= 2) answer = kRunning;
        };
        const QString error = errorOf(VeldraVpnService::connect(kServiceConf, "de", 1));
        QVERIFY2(error.isEmpty(), qPrintable(error + "\n" + log().join("\n")));
        QVERIFY(log().contains("info _waitUntilConnected -> connected"));
    }

    void isConnectedFallsBackToFalse() {
        // isConnected() does not pass the error on: status() logs it, a warning follows, and the
        // caller gets false.
        m_plugin->setDefault("status", Step::fail("E_STATUS", "pipe closed"));
        QCOMPARE(await(VeldraVpnService::isConnected()), false);
        QVERIFY(isSubsequence({"error status() failed", "warn isConnected() fallback to false"}, log()));
        // The text lists code, message and details; the last is null because none were given.
        QCOMPARE(entry("isConnected() fallback to false").error.value_or(""),
                 QStringLiteral("PluginException(E_STATUS, pipe closed, null)"));
    }

    void statusStreamDropsRepeats() {
        QList<TunnelStatus> first, late;
        // Repeats are told by the raw text, before it becomes a status. The second "connected" is
        // dropped, but "CONNECTED" and "bogus" are two different texts that both become unknown,
        // so unknown comes twice. The names are therefore matched with their case.
        auto subFirst = VeldraVpnService::statusStream().listen([&](const TunnelStatus &s) { first << s; });
        for (const char *t : {"connecting", "connected", "connected", "CONNECTED", "bogus", "disconnected"})
            m_plugin->pushStatus(t);
        auto subLate = VeldraVpnService::statusStream().listen([&](const TunnelStatus &s) { late << s; });
        // A repeat for the first listener, which does not get it again. The late listener joined
        // after the first "disconnected" and ends up with exactly one value.
        m_plugin->pushStatus("disconnected");
        QTRY_COMPARE(late.size(), 1);
        QCOMPARE(first, (QList<TunnelStatus>{TunnelStatus::connecting, TunnelStatus::connected,
                                             TunnelStatus::unknown, TunnelStatus::unknown,
                                             TunnelStatus::disconnected}));
        QCOMPARE(late, QList<TunnelStatus>{TunnelStatus::disconnected});
        QCOMPARE(m_plugin->calls.size(), 0); // no initialisation, no query
    }

    // --- disconnecting ----------------------------------------------------

    void disconnectClearsTheSessionOnlyOnSuccess_data() {
        QTest::addColumn<Step>("reply");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("accepted") << Step::ok() << true;
        QTest::newRow("refused") << Step::fail("E_DISC", "busy") << false;
        QTest::newRow("no answer") << Step::never() << false;
    }
    void disconnectClearsTheSessionOnlyOnSuccess() {
        QFETCH(Step, reply);
        QFETCH(bool, succeeds);
        await(VpnPrefs::saveSession("de", "203.0.113.2", 51820, 9));
        m_plugin->statusText = "connected";
        m_plugin->statusChangeDelay = 10s; // disconnect() does not wait for the tunnel to go
        m_plugin->script("disconnect", reply);

        QCOMPARE(errorOf(VeldraVpnService::disconnect()).isEmpty(), succeeds);

        // After a refusal or a missing answer the tunnel may still be up, so the saved session is
        // kept.
        QCOMPARE(await(VpnPrefs::loadSession()).has_value(), !succeeds);
        // No status is read, neither before the request nor after it. The tunnel set-up precedes a
        // disconnect just as it precedes a connect.
        QCOMPARE(m_plugin->ops(), (QStringList{"initialize", "setupTunnel", "disconnect"}));
        QCOMPARE(log().last(), succeeds ? QString("info disconnect() finished successfully")
                                        : QString("error disconnect() failed"));
    }

    void disconnectIfConnectedLeavesACleanTunnelAlone() {
        // No tunnel is up, so a single status read ends the matter: no disconnect is sent, and the
        // saved session stays.
        await(VpnPrefs::saveSession("de", "203.0.113.2", 51820, 9));
        await(VeldraVpnService::disconnectIfConnected());
        QCOMPARE(m_plugin->ops(), (QStringList{"initialize", "status"}));
        QVERIFY(await(VpnPrefs::loadSession()));
    }

    // --- counters and latency ---------------------------------------------

    void tunnelStats() {
        // The two counters come under different kinds of names and as different types: "rx" as
        // text and "txBytes" as a number. Both are read as numbers, 1500 and 2600.
        m_plugin->stats = {{"rx", "1500"}, {"txBytes", qint64(2600)}};
        QCOMPARE(await(VeldraVpnService::getTunnelStats()), (TunnelStats{1500, 2600}));
        QCOMPARE(m_plugin->calls.last().arg, QVariant(QVariantMap{{"tunnelName", "veldra"}}));
        // Reading counters does not initialise the plug-in.
        QCOMPARE(m_plugin->count("initialize"), 0);

        // An error and a missing answer both give zero counters and one warning each, and nothing
        // is thrown at the caller.
        for (const Step &failure : {Step::fail("E_STATS", "no tunnel"), Step::never()}) {
            m_plugin->script("getTunnelStats", failure);
            QCOMPARE(await(VeldraVpnService::getTunnelStats()), TunnelStats::zero);
        }
        QCOMPARE(log().count("warn getTunnelStats failed"), 2);
    }

    void latency() {
        QTcpServer server;
        // Port 0 lets the system choose a free port, which is then read back from the server.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        m_platform->settings->latencyHost = QStringLiteral("127.0.0.1");
        m_platform->settings->latencyPort = server.serverPort();
        m_platform->install();
        for (int i = 0; i < 3; ++i) {
            const auto ms = await(VeldraVpnService::measureTcpLatencyMs());
            QVERIFY(ms);
            // A connection on this machine may take less than a millisecond, yet the figure is at
            // least 1.
            QVERIFY2(*ms >= 1 && *ms <= 9999, qPrintable(QString::number(*ms)));
        }
        // Nothing listens any more: refused, no figure (and no wait for the time-out).
        server.close();
        // The connect limit is raised far above the 10000 given to await, so an answer in that
        // time comes from the refused connection and not from the limit.
        Durations d = fast();
        d.latencyConnect = 20s;
        ScopedDurations longLimit(d);
        QCOMPARE(await(VeldraVpnService::measureTcpLatencyMs(), 10000), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TunnelServiceTest)
#include "tunnel_service_test.moc"
