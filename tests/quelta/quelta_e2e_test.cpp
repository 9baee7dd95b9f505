// The own-server plan end to end at the service level, with real tunnels: the
// dev server (exit registration on), a WireGuard exit and quelta-tunneld in
// network namespaces of this run (scripts/demo/env.sh). Needs root; skips
// otherwise.
//
// The binary runs twice: outside (root) it builds the namespaces, runs itself
// inside the client's namespace with QUELTA_E2E_INSIDE=1, and removes
// everything afterwards, also when a case fails. Built with
// QUELTA_WATCHDOG_BENCH it measures instead (real durations): the idle cost
// of a connected client with the watchdog and the time from a killed tunnel
// to the recovered one.
#include "account/auth_service.h"
#include "account/tunnel_hooks.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "quelta/quelta_auto_reconnect.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_service.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/client_e2e.h"
#include "system/notification_service.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
using W = QueltaWatchdogService;
using e2e::env;

namespace {

// Counts what reaches the real plug-in, so a test can tell whether the
// tunnel was ever taken down.
class CountingPlugin : public TunnelPlugin {
public:
    explicit CountingPlugin(std::shared_ptr<TunnelPlugin> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<void> initialize() override { return m_inner->initialize(); }
    QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override {
        return m_inner->invoke(method, args);
    }
    QCoro::Task<void> connect(QString config) override {
        ++connects;
        return m_inner->connect(config);
    }
    QCoro::Task<void> disconnect() override {
        ++disconnects;
        return m_inner->disconnect();
    }
    QCoro::Task<QString> status() override { return m_inner->status(); }
    Broadcast<QString> &statusEvents() override { return m_inner->statusEvents(); }
    bool replacesInPlace() const override { return m_inner->replacesInPlace(); }
    QCoro::Task<int> probeDirect(QString url, std::chrono::milliseconds limit) override {
        ++directProbes;
        return m_inner->probeDirect(url, limit);
    }
    int connects = 0, disconnects = 0, directProbes = 0;

private:
    std::shared_ptr<TunnelPlugin> m_inner;
};

#ifdef QUELTA_WATCHDOG_BENCH
// CPU time of this process in clock ticks (user + system).
qint64 cpuTicks() {
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(')').value(1).trimmed().split(' ');
    return parts.value(11).toLongLong() + parts.value(12).toLongLong();
}
#endif

// The tunnel's wireguard-go, looked for only among the processes of this
// network namespace: other runs use the same interface name in theirs.
QByteArray netnsOf(const QString &pid) {
    char target[128] = {};
    const QByteArray link = QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit();
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

qint64 tunnelProcess() {
    const QByteArray mine = netnsOf(QStringLiteral("self"));
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok) continue;
        if (mine.isEmpty() || netnsOf(entry) != mine) continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = cmd.readAll().split('\0');
        if (args.value(0).endsWith("wireguard-go") && args.contains("veldra")) return pid;
    }
    return 0;
}

qint64 devserverPid() {
    QFile f(env("QUELTA_E2E_STATE") + QStringLiteral("/pids/devserver"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

QCoro::Task<QString> echoedAddress() {
    try {
        const HttpHeaders none;
        const HttpResponse r =
            co_await Http::get(QUrl(env("QUELTA_E2E_API") + QStringLiteral("/ip/")), none, 3s);
        co_return QString::fromUtf8(r.body).trimmed(); // the echo answers the address as text
    } catch (...) {
        co_return QString();
    }
}

bool tunnelUp() {
    return test::await(VeldraVpnService::isConnected(), 20000);
}

#ifndef QUELTA_WATCHDOG_BENCH
// Runs a command in one of this run's other namespaces ("inet", "exit");
// its exit code, -1 when it did not run.
int inNamespace(const QString &which, const QStringList &cmd, const QByteArray &input = {},
                QString *out = nullptr) {
    QProcess p;
    QStringList args{QStringLiteral("netns"), QStringLiteral("exec"),
                     env("QUELTA_E2E_PREFIX") + QLatin1Char('-') + which};
    args += cmd;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForStarted(5000)) return -1;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) return -1;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// On the router, what the client sends: its application's UDP stream seen in
// clear on the LAN side, everything in clear that is not WireGuard to the
// exit, the back end or the watchdog's own direct probe of the public web
// server, and the same stream arriving from the exit (through the tunnel).
const QByteArray kRouterCounters = R"(table inet wdcount {
  counter app_clear {}
  counter clear {}
  counter app_tunneled {}
  chain pre {
    type filter hook prerouting priority -400; policy accept;
    iifname "i-s" udp dport 9999 counter name app_tunneled accept
    iifname != "i-c" accept
    udp dport 9999 counter name app_clear
    ip daddr 203.0.113.2 udp dport 51821 accept
    ip daddr 192.0.2.10 tcp dport 8000 accept
    ip daddr 192.0.2.80 tcp dport 80 accept
    ip6 saddr fe80::/10 accept
    ip6 daddr { fe80::/10, ff00::/8 } accept
    counter name clear
  }
}
)";

qint64 routerCounter(const QString &name) {
    QString out;
    inNamespace(QStringLiteral("inet"),
                {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("counter"),
                 QStringLiteral("inet"), QStringLiteral("wdcount"), name},
                {}, &out);
    static const QRegularExpression re(QStringLiteral("packets (\\d+)"));
    const auto m = re.match(out);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The exit keeps answering handshakes but forwards nothing it receives
// through its WireGuard interface.
QByteArray exitStopsForwarding() {
    return "table inet wdstop {\n  chain hold {\n    type filter hook forward priority -10; policy accept;\n"
           "    iifname \"wgd" +
           env("QUELTA_E2E_PREFIX").toLatin1() + "\" drop\n  }\n}\n";
}
#endif
} // namespace

class QueltaE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedDurations> durations;
    std::unique_ptr<e2e::ClientFixture> client;
    std::shared_ptr<CountingPlugin> plugin;
    qint64 clientId = 0;
    QString clientName;

    void signIn() {
        bool ok = false;
        try {
            ok = test::await(AuthService::login(QStringLiteral("quelta"), QStringLiteral("quelta-pass")));
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("sign-in failed: ") + errorText(e)));
        }
        QVERIFY(ok);
    }

    // A client of our own on the server, brought up through QueltaConn.
    void connectOwnClient() {
        QueltaClientCreateRequest req;
        // One client per case: the server refuses a name it already has.
        static int made = 0;
        clientName = QStringLiteral("e2e-pc-%1-%2").arg(::getpid()).arg(++made);
        req.vpnClientName = clientName;
        req.acceptedTerms = true;
        const QueltaClientRecord created = test::await(QueltaClientService::createClient(req));
        QVERIFY(created.id > 0);
        clientId = created.id;
        const QList<QueltaClientRecord> all = test::await(QueltaClientService::fetchClients());
        bool listed = false;
        for (const auto &c : all)
            listed = listed || c.id == clientId;
        QVERIFY(listed);
        test::await(QueltaConn::connectClient(clientId, false), 60000);
        QVERIFY(tunnelUp());
        QCOMPARE(W::state(), QueltaWatchdogState::monitoring);
        QTRY_COMPARE_WITH_TIMEOUT(test::await(echoedAddress()), env("QUELTA_E2E_TUNNEL_IP"), 15000);
    }

    // Lets `ticks` watchdog periods pass.
    static void waitTicks(int ticks) {
        test::spin(int(Durations::get().queltaWatchdogTick.count()) * ticks + 200);
    }

private slots:
    void initTestCase() {
        if (!e2e::insideClientNamespace()) QSKIP("runs inside the client namespace only");
    }

    void init() {
        Durations d;
#ifndef QUELTA_WATCHDOG_BENCH
        // The watchdog's own rhythm shrunk; the tunnel's bounds stay real.
        // The back end's bounds too: a live path in these namespaces answers
        // within milliseconds, and a dead one (the back end stopped, the
        // tunnel's process killed) is given up in seconds instead of the
        // product's 6 and 15 s, so that several whole checks run during the
        // back end's outage below.
        d.queltaWatchdogTick = 2s;
        d.queltaPostConnectGrace = 3s;
        d.queltaRecoveryCooldown = 1s;
        d.queltaAutoReconnectStep = 200ms;
        d.queltaPing = 1s;
        d.probeRequest = 1s;
        d.queltaRequest = 3s;
#endif
        durations = std::make_unique<ScopedDurations>(d);
        e2e::ClientFixture::Options options;
        // The general probes go to a public web server, not the back end, so
        // a back-end outage alone is told apart from a dead network.
        options.probePublicServer = true;
        options.wrapPlugin = [this](std::shared_ptr<TunnelPlugin> real) {
            plugin = std::make_shared<CountingPlugin>(std::move(real));
            return std::shared_ptr<TunnelPlugin>(plugin);
        };
        client = std::make_unique<e2e::ClientFixture>(options);
        W::resetForTests();
        QueltaConn::resetForTests();
        QueltaAutoReconnect::resetDone();
        W::installTunnelHook();
    }
    void cleanup() {
        if (const qint64 pid = devserverPid()) ::kill(pid_t(pid), SIGCONT);
        try {
            test::await(W::stopMonitoring(), 15000);
        } catch (...) {
        }
        client->disconnectTunnel();
        VeldraVpnService::beforeChange = nullptr;
        client.reset();
        W::resetForTests();
        plugin.reset();
        durations.reset();
    }

#ifndef QUELTA_WATCHDOG_BENCH
    void connectRecoverSurviveOutageDisconnectLogOut() {
        signIn();
        connectOwnClient();

        // With exit registration on, the server lists this PC as connected
        // from what the exit sees.
        const QList<QueltaConnectedUser> users = test::await(QueltaService::fetchConnectedUsers());
        bool seen = false;
        for (const auto &u : users)
            seen = seen || (u.name == clientName && u.isOnline);
        QVERIFY(seen);

        // The tunnel's process dies: the watchdog brings the tunnel back.
        const qint64 pid = tunnelProcess();
        QVERIFY2(pid > 0, "no wireguard-go for the tunnel in this namespace");
        QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(W::state() == QueltaWatchdogState::recovering, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(W::state() == QueltaWatchdogState::monitoring && !W::recovering(), 90000);
        QVERIFY(tunnelUp());
        QVERIFY(tunnelProcess() != pid);
        QTRY_COMPARE_WITH_TIMEOUT(test::await(echoedAddress()), env("QUELTA_E2E_TUNNEL_IP"), 15000);

        // The back end stops answering while the tunnel works: the tunnel
        // stays up, never taken down to test.
        const qint64 backEnd = devserverPid();
        QVERIFY(backEnd > 0);
        const int disconnectsBefore = plugin->disconnects;
        QVERIFY(::kill(pid_t(backEnd), SIGSTOP) == 0);
        for (int i = 0; i < 8; ++i) {
            waitTicks(1);
            QVERIFY(tunnelUp());
        }
        QCOMPARE(plugin->disconnects, disconnectsBefore);
        QVERIFY(W::desired());
        QVERIFY(W::state() == QueltaWatchdogState::monitoring);
        QVERIFY(::kill(pid_t(backEnd), SIGCONT) == 0);

        // The user disconnects: nothing brings the tunnel back, neither the
        // watchdog nor a return to the foreground.
        test::await(VeldraVpnService::disconnect(), 20000);
        test::await(QueltaConn::markUserDisconnected());
        QCOMPARE(W::state(), QueltaWatchdogState::idle);
        QueltaAutoReconnect reconnect;
        QCOMPARE(test::await(reconnect.run({}, std::nullopt)), QueltaAutoReconnect::Outcome::userStopped);
        waitTicks(3);
        QVERIFY(!tunnelUp());

        // Connected again, then a log-out: the watchdog stops and the tunnel
        // stays down while the login page would show.
        test::await(QueltaConn::connectClient(clientId, false), 60000);
        QVERIFY(tunnelUp());
        QVERIFY(W::desired());
        test::await(TunnelHooks::disconnectQuietly(), 30000);
        test::await(QueltaConn::clearLocalUiStateOnLogout());
        test::await(AuthService::logout(), 20000);
        QCOMPARE(W::state(), QueltaWatchdogState::idle);
        QVERIFY(!W::desired());
        waitTicks(3);
        QVERIFY(!tunnelUp());
    }

    // The exit stops forwarding while its handshakes stay fresh, and an
    // application streams UDP. Round after round the watchdog checks the
    // direct path by the helper's probe and recovers with a replacing
    // connect under the block: nothing of the application leaves in clear,
    // no disconnect is ever sent, every recovery into a tunnel that passes
    // nothing is a failure, and the seventh raises the notification. Once
    // the exit forwards again, the watchdog reports monitoring.
    void exitThatForwardsNothingIsCountedNeverOpened() {
        AppLogService::resetForTests();
        NotificationService::resetForTests();
        test::await(NotificationService::init());
        signIn();
        connectOwnClient();
        // Rounds short enough for seven of them: a dead path answers nothing
        // within these bounds, a live one (the back end past the tunnel, the
        // exit once it forwards again) long before them; a live probe that
        // misses one only costs another round.
        Durations d = Durations::get();
        d.queltaPing = 1s;
        d.probeRequest = 500ms;
        d.queltaRequest = 1500ms;
        ScopedDurations shortRounds(d);

        QCOMPARE(inNamespace(QStringLiteral("inet"),
                             {QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")},
                             kRouterCounters),
                 0);
        QUdpSocket app;
        QTimer stream;
        QObject::connect(&stream, &QTimer::timeout, &app, [&app] {
            app.writeDatagram(QByteArray("stream"), QHostAddress(QStringLiteral("192.0.2.80")), 9999);
        });
        stream.start(50);
        // The stream flows, through the tunnel.
        const qint64 tunneled = routerCounter(QStringLiteral("app_tunneled"));
        QTRY_VERIFY_WITH_TIMEOUT(routerCounter(QStringLiteral("app_tunneled")) > tunneled + 5, 15000);
        const qint64 appClear = routerCounter(QStringLiteral("app_clear"));
        const qint64 clear = routerCounter(QStringLiteral("clear"));
        QCOMPARE(appClear, 0);
        const int disconnects = plugin->disconnects;
        const int connects = plugin->connects;

        QCOMPARE(inNamespace(QStringLiteral("exit"),
                             {QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")},
                             exitStopsForwarding()),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT((*client)->notifier->shown.size() == 1, 400000);
        QVERIFY(tunnelUp()); // the handshakes stayed fresh all along
        QCOMPARE(routerCounter(QStringLiteral("app_clear")), appClear);
        QCOMPARE(routerCounter(QStringLiteral("clear")), clear);
        QCOMPARE(plugin->disconnects, disconnects);
        QVERIFY2(plugin->connects >= connects + 7, qPrintable(QString::number(plugin->connects - connects)));
        QVERIFY(plugin->directProbes >= 7);
        QStringList failures;
        for (const LogEntry &e : AppLogService::getBuffer()) {
            QVERIFY2(!e.message.startsWith(QLatin1String("Recovery successful")), qPrintable(e.message));
            if (e.message.startsWith(QLatin1String("Recovery failed"))) failures << e.message;
        }
        QVERIFY2(failures.size() >= 7 &&
                     failures.at(6).startsWith(QLatin1String("Recovery failed (attempt #7/7)")),
                 qPrintable(failures.join(QLatin1Char('|'))));

        // The exit forwards again.
        QCOMPARE(inNamespace(QStringLiteral("exit"),
                             {QStringLiteral("nft"), QStringLiteral("delete"), QStringLiteral("table"),
                              QStringLiteral("inet"), QStringLiteral("wdstop")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(W::state() == QueltaWatchdogState::monitoring && !W::recovering(), 120000);
        const qint64 again = routerCounter(QStringLiteral("app_tunneled"));
        QTRY_VERIFY_WITH_TIMEOUT(routerCounter(QStringLiteral("app_tunneled")) > again + 5, 15000);
        QCOMPARE(routerCounter(QStringLiteral("app_clear")), appClear);
        QCOMPARE(routerCounter(QStringLiteral("clear")), clear);
        QCOMPARE(plugin->disconnects, disconnects);

        // The counters do see clear text: after the user's own disconnect the
        // stream goes direct.
        test::await(QueltaConn::markUserDisconnected());
        test::await(VeldraVpnService::disconnect(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(routerCounter(QStringLiteral("app_clear")) > appClear + 5, 15000);
        stream.stop();
        inNamespace(QStringLiteral("inet"),
                    {QStringLiteral("nft"), QStringLiteral("delete"), QStringLiteral("table"),
                     QStringLiteral("inet"), QStringLiteral("wdcount")});
    }
#else
    void idleCostAndRecoveryTime() {
        signIn();
        connectOwnClient();
        // Past the post-connect grace, then 60 s of the idle connected client
        // with the watchdog ticking.
        test::spin(int(Durations::get().queltaPostConnectGrace.count()) + 500);
        const qint64 t0 = cpuTicks();
        QElapsedTimer idle;
        idle.start();
        test::spin(60000);
        const double cpu = 100.0 * double(cpuTicks() - t0) / double(sysconf(_SC_CLK_TCK)) /
                           (double(idle.elapsed()) / 1000.0);
        qInfo("FIGURE idle_cpu_percent_60s=%.2f", cpu);

        const qint64 pid = tunnelProcess();
        QVERIFY(pid > 0);
        QElapsedTimer down;
        down.start();
        QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(W::state() == QueltaWatchdogState::recovering, 120000);
        const qint64 detected = down.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(W::state() == QueltaWatchdogState::monitoring && !W::recovering(), 180000);
        qInfo("FIGURE killed_to_detected_ms=%lld killed_to_recovered_ms=%lld", detected, down.elapsed());
        QVERIFY(tunnelUp());
    }
#endif
};

// Outside: build the namespaces, run the cases inside, tear down.
int main(int argc, char **argv) {
    if (e2e::insideClientNamespace()) return e2e::runCases<QueltaE2eTest, QCoreApplication>(argc, argv);
    QCoreApplication app(argc, argv);
    if (!e2e::hasRoot("quelta e2e")) return 0;
    // Names of this run only: other runs build their own at the same time.
    const QString prefix = QStringLiteral("q%1").arg(::getpid() % 1000000);
    const QString state = QStringLiteral("/run/quelta-e2e-") + prefix;
    e2e::DemoSystem demo(prefix, state);
    if (!demo.up()) return 1;
    return demo.runInside(
        argc, argv,
        {QStringLiteral("QUELTA_E2E_API=http://192.0.2.10:8000"), QStringLiteral("QUELTA_E2E_STATE=") + state,
         QStringLiteral("QUELTA_E2E_SOCKET=") + state + QStringLiteral("/tunneld.sock"),
         QStringLiteral("QUELTA_E2E_TUNNEL_IP=203.0.113.2"), QStringLiteral("QUELTA_E2E_PREFIX=") + prefix});
}

#include "quelta_e2e_test.moc"
