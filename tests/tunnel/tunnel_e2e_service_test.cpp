// Real tunnels through the client's own tunnel service: VeldraVpnService with
// the Linux plug-in and a real quelta-tunneld, inside the namespace topology
// of scripts/netns/topology.sh.
//
// The test process itself runs inside the topology's client namespace, like
// the client on a real machine: main() builds the topology, leaves a small
// guardian process behind that removes it once this process is gone (however
// it ends), and re-executes itself through `topology.sh exec` (same PID, so
// the inner run finds the topology by the same name).

#include "core/durations.h"
#include "core/errors.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "support/fakes.h"
#include "support/tunnel_e2e_fixture.h"
#include "tunnel/status.h"
#include "tunnel/veldra_logger.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "tunnel_test_access.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;

namespace {
const char kInsideVariable[] = "QUELTA_E2E_SERVICE_INSIDE";
const QString kLetter = QStringLiteral("qs");
const QString kPublic4 = QStringLiteral("http://192.0.2.80/");
const QString kPublic6 = QStringLiteral("http://[2001:db8:80::80]/");
const QString kTunnelWeb = QStringLiteral("http://10.66.66.1:8080/");
const QString kDirect4 = QStringLiteral("inet-web sees 198.51.100.2");
const QString kDirect6 = QStringLiteral("inet-web sees 2001:db8:c::2");
const QString kExit4 = QStringLiteral("inet-web sees 203.0.113.2");
const QString kExit6 = QStringLiteral("inet-web sees 2001:db8:5::2");
const QString kThroughTunnel = QStringLiteral("tunnel-web sees 10.66.66.2");
const QString kTunnelDns = QStringLiteral("10.66.66.1");

// The body of a GET made by this very process (so from the client
// namespace, routed like the client's own traffic); empty on failure.
QString fetchHere(const QString &url) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Connection", "close"); // no connection survives a routing change
    request.setTransferTimeout(3000);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    QElapsedTimer clock;
    clock.start();
    while (!reply->isFinished() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) return {};
    return QString::fromUtf8(reply->readAll()).trimmed();
}

// The identifier of the saved session; none when no session is saved.
std::optional<qint64> savedSessionId() {
    const auto session = test::await(VpnPrefs::loadSession());
    return session ? session->sessionId : std::nullopt;
}

QString errorOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
} // namespace

// Readable statuses in failure messages.
char *toString(const TunnelStatus &s) {
    return qstrdup(qPrintable(tunnelStatusName(s)));
}

class TunnelE2eServiceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = missingPrerequisite();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("tunnel service end-to-end tests skipped: ") + missing));
        m_topo = std::make_unique<Topology>(kLetter);
        QVERIFY2(qEnvironmentVariable(kInsideVariable) == m_topo->prefix(),
                 "the test process must run inside the topology's client namespace");
        QVERIFY(!m_topo->config(QStringLiteral("full")).isEmpty());
        m_helper = std::make_unique<Helper>(*m_topo);
        QVERIFY(m_helper->start());

        // The service's system query finds this build's quelta-tunnel-query first on PATH.
        qputenv("PATH", QFile::encodeName(binaryDir() + QStringLiteral("/tunneld:")) + qgetenv("PATH"));
        const QString query = QStandardPaths::findExecutable(TunneldPlugin::queryProgram());
        QCOMPARE(QFileInfo(query).canonicalFilePath(), QFileInfo(queryProgram()).canonicalFilePath());

        m_platform = std::make_unique<TestPlatform>();
        m_platform->settings->tunnelSocket = m_helper->socketPath();
        m_platform->settings->dnsResolver = kTunnelDns;
        m_platform->settings->latencyHost = QStringLiteral("192.0.2.80");
        m_platform->settings->latencyPort = 80;
        Platform::Parts parts;
        parts.settings = m_platform->settings;
        parts.processes = std::make_shared<QProcessRunner>();
        Platform::install(std::move(parts));
        m_platform->installTunnel(std::make_shared<TunneldPlugin>(m_helper->socketPath()));
        VeldraVpnService::resetForTests();
        VeldraLogger::resetForTests();

        // Only the transition's settle time is shortened (so its fall can be
        // seen); every wait on the real tunnel keeps its product value.
        Durations d;
        d.transitionSettle = 300ms;
        m_durations = std::make_unique<ScopedDurations>(d);

        // The topology is fresh: the c0 link-local address (and its local
        // route) appears only once duplicate address detection is done.
        const auto linkLocalReady = [] {
            const QString a = run(QStringLiteral("ip"),
                                  {QStringLiteral("-6"), QStringLiteral("addr"), QStringLiteral("show"),
                                   QStringLiteral("dev"), QStringLiteral("c0"), QStringLiteral("scope"),
                                   QStringLiteral("link")})
                                  .out;
            return a.contains(QStringLiteral("fe80::")) && !a.contains(QStringLiteral("tentative"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(linkLocalReady(), 10000);
        m_clean = m_topo->snapshot();
        QVERIFY(!m_clean.contains(QStringLiteral("veldra")));
        QCOMPARE(fetchHere(kPublic4), kDirect4);
    }

    void init() {
        VpnTransition::resetForTests();
        m_flags.clear();
        m_events.clear();
        m_flagSub = VpnTransition::active.listen([this](bool v) { m_flags.append(v); });
        m_statusSub = VeldraVpnService::statusStream().listen([this](TunnelStatus s) { m_events.append(s); });
    }

    void cleanup() {
        // Whatever a failed case left: the next one starts from a clean machine.
        if (m_helper && m_helper->pid()) try {
                test::await(VeldraVpnService::disconnect());
            } catch (...) {
            }
        m_flagSub.cancel();
        m_statusSub.cancel();
    }

    void cleanupTestCase() {
        m_durations.reset();
        if (m_helper) m_helper->stop();
        m_helper.reset();
        m_platform.reset();
        Platform::reset();
        // The topology itself is removed by the guardian left by main().
        m_topo.reset();
    }

    void fullTunnel() {
        const QString conf = m_topo->config(QStringLiteral("full"));
        test::await(VeldraVpnService::connect(conf, QStringLiteral("ES"), 42));
        QVERIFY2(m_flags.contains(true), "the transition flag did not rise during the connect");
        QCOMPARE(test::await(VeldraVpnService::status()), TunnelStatus::connected);
        QVERIFY(test::await(VeldraVpnService::isConnected()));
        QVERIFY(test::await(VeldraVpnServiceTestAccess::isWindowsServiceRunning()));

        const TunnelStats before = test::await(VeldraVpnService::getTunnelStats());
        QCOMPARE(fetchHere(kPublic4), kExit4);
        QCOMPARE(fetchHere(kPublic6), kExit6);
        QCOMPARE(fetchHere(kTunnelWeb), kThroughTunnel);
        const TunnelStats after = test::await(VeldraVpnService::getTunnelStats());
        QVERIFY2(after.rxBytes > before.rxBytes && after.txBytes > before.txBytes,
                 qPrintable(QStringLiteral("rx %1 -> %2, tx %3 -> %4")
                                .arg(before.rxBytes)
                                .arg(after.rxBytes)
                                .arg(before.txBytes)
                                .arg(after.txBytes)));
        // The latency probe goes wherever the system routes it: through the tunnel.
        QVERIFY(test::await(VeldraVpnService::measureTcpLatencyMs()).has_value());
        // The configuration's resolver was replaced by the one of the settings.
        QVERIFY2(m_topo->resolvConf().contains(QStringLiteral("nameserver ") + kTunnelDns),
                 qPrintable(m_topo->resolvConf()));

        const auto session = test::await(VpnPrefs::loadSession());
        QVERIFY(session.has_value());
        QCOMPARE(session->country, QStringLiteral("ES"));
        QCOMPARE(session->ip, QStringLiteral("203.0.113.2"));
        QCOMPARE(session->port, 51820);
        QCOMPARE(session->sessionId, std::optional<qint64>(42));
        QTRY_COMPARE(VpnTransition::active.value(), false);

        m_flags.clear();
        test::await(VeldraVpnService::disconnect());
        QVERIFY(m_flags.contains(true));
        QTRY_COMPARE_WITH_TIMEOUT(test::await(VeldraVpnService::status()), TunnelStatus::disconnected, 8000);
        QVERIFY(!test::await(VeldraVpnServiceTestAccess::isWindowsServiceRunning()));
        QVERIFY2(isClean(), qPrintable(m_lastDiff));
        QCOMPARE(fetchHere(kPublic4), kDirect4);
        QCOMPARE(fetchHere(kPublic6), kDirect6);
        QVERIFY(!test::await(VpnPrefs::loadSession()).has_value());
        QTRY_COMPARE(VpnTransition::active.value(), false);
    }

    // AllowedIPs lists only the exit's tunnel network: nothing else goes through.
    void splitTunnel() {
        QString conf = m_topo->config(QStringLiteral("split"));
        static const QRegularExpression allowed(QStringLiteral("AllowedIPs = [^\n]*"));
        conf.replace(allowed, QStringLiteral("AllowedIPs = 10.66.66.0/24, fd66::/64"));
        test::await(VeldraVpnService::connect(conf, QStringLiteral("DE"), 43));
        QCOMPARE(test::await(VeldraVpnService::status()), TunnelStatus::connected);

        const TunnelStats before = test::await(VeldraVpnService::getTunnelStats());
        QCOMPARE(fetchHere(kTunnelWeb), kThroughTunnel);
        QCOMPARE(fetchHere(QStringLiteral("http://[fd66::1]:8080/")),
                 QStringLiteral("tunnel-web sees fd66::2"));
        QCOMPARE(fetchHere(kPublic4), kDirect4);
        QCOMPARE(fetchHere(kPublic6), kDirect6);
        const TunnelStats after = test::await(VeldraVpnService::getTunnelStats());
        QVERIFY(after.rxBytes > before.rxBytes);
        // Split routes live in the helper's own table: the main table stays as it was.
        const QString main = run(QStringLiteral("ip"), {QStringLiteral("route")}).out;
        QVERIFY2(!main.contains(QStringLiteral("veldra")), qPrintable(main));
        QCOMPARE(savedSessionId(), std::optional<qint64>(43));

        test::await(VeldraVpnService::disconnect());
        QTRY_COMPARE_WITH_TIMEOUT(test::await(VeldraVpnService::status()), TunnelStatus::disconnected, 8000);
        QVERIFY2(isClean(), qPrintable(m_lastDiff));
    }

    // Keys the helper refuses: the service's connect fails with the helper's
    // reason and nothing on the machine changes.
    void refusedConfiguration_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");
        QTest::newRow("PostUp") << "PostUp = touch /tmp/quelta-service-pwned"
                                << "PostUp";
        QTest::newRow("SaveConfig") << "SaveConfig = true"
                                    << "SaveConfig";
        QTest::newRow("Table") << "Table = 1234"
                               << "Table";
    }
    void refusedConfiguration() {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        test::await(VpnPrefs::saveSession(QStringLiteral("FR"), QStringLiteral("192.0.2.1"), 51820, 7));
        const QString conf =
            m_topo->config(QStringLiteral("full"))
                .replace(QStringLiteral("MTU = 1420"), QStringLiteral("MTU = 1420\n") + line);
        const QString error =
            errorOf([&] { test::await(VeldraVpnService::connect(conf, QStringLiteral("ES"), 44)); });
        QVERIFY2(!error.isEmpty(), "a refused configuration was accepted");
        QVERIFY2(error.contains(QStringLiteral("invalid_config")) && error.contains(reason),
                 qPrintable(error));
        QVERIFY(m_flags.contains(true));

        QVERIFY2(isClean(), qPrintable(m_lastDiff));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/quelta-service-pwned")));
        QCOMPARE(test::await(VeldraVpnService::status()), TunnelStatus::disconnected);
        QCOMPARE(fetchHere(kPublic4), kDirect4);
        // The refusal came before the tunnel, so the earlier session is still the saved one.
        QCOMPARE(savedSessionId(), std::optional<qint64>(7));
        const QList<VeldraLogEntry> log = VeldraLogger::entries();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.first().message, QStringLiteral("connect() failed")); // newest first
        QVERIFY(log.first().error.value_or(QString()).contains(reason));
    }

    // The supervised wireguard-go dies under a full tunnel: the status stream
    // reports the drop, nothing goes out in clear (the helper's block holds
    // until the client connects again or disconnects), and the next connect
    // brings a working tunnel up again.
    void wireguardGoKilled() {
        const QString conf = m_topo->config(QStringLiteral("full"));
        test::await(VeldraVpnService::connect(conf, QStringLiteral("ES"), 50));
        QTRY_VERIFY(m_events.contains(TunnelStatus::connected));
        const qint64 wgPid = m_helper->wireguardGoPid();
        QVERIFY(wgPid > 0);
        m_events.clear();
        QVERIFY(::kill(static_cast<pid_t>(wgPid), SIGKILL) == 0);

        QTRY_VERIFY_WITH_TIMEOUT(!m_events.isEmpty() && m_events.last() != TunnelStatus::connected, 5000);
        // status() may still read `connected` from the system query's 5 s cache.
        QTRY_VERIFY_WITH_TIMEOUT(test::await(VeldraVpnService::status()) != TunnelStatus::connected, 8000);
        QVERIFY(!test::await(VeldraVpnService::isConnected()));
        QVERIFY(fetchHere(kPublic4).isEmpty());
        // What the screens show: the block holds with no tunnel.
        QTRY_VERIFY_WITH_TIMEOUT(VeldraVpnService::blocking(), 5000);
        test::await(VeldraVpnService::connect(conf, QStringLiteral("ES"), 51));
        QCOMPARE(test::await(VeldraVpnService::status()), TunnelStatus::connected);
        QVERIFY(!VeldraVpnService::blocking());
        QCOMPARE(fetchHere(kPublic4), kExit4);
        QCOMPARE(savedSessionId(), std::optional<qint64>(51));

        test::await(VeldraVpnService::disconnect());
        QTRY_COMPARE_WITH_TIMEOUT(test::await(VeldraVpnService::status()), TunnelStatus::disconnected, 8000);
        QVERIFY2(isClean(), qPrintable(m_lastDiff));
        QCOMPARE(fetchHere(kPublic4), kDirect4);
    }

    // The way out the screens offer besides connecting again: after a drop
    // the block holds (the plug-in says so) until an explicit disconnect,
    // which lifts it: direct traffic again, the namespace as before.
    void dropThenTurnProtectionOff() {
        test::await(
            VeldraVpnService::connect(m_topo->config(QStringLiteral("full")), QStringLiteral("ES"), 55));
        QTRY_VERIFY(m_events.contains(TunnelStatus::connected));
        QVERIFY(!VeldraVpnService::blocking());
        QVERIFY(::kill(static_cast<pid_t>(m_helper->wireguardGoPid()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(VeldraVpnService::blocking(), 5000);
        // status() may still read `connected` from the system query's 5 s cache.
        QTRY_VERIFY_WITH_TIMEOUT(test::await(VeldraVpnService::status()) != TunnelStatus::connected, 8000);
        QVERIFY(VeldraVpnService::blocking());
        QVERIFY(fetchHere(kPublic4).isEmpty());

        test::await(VeldraVpnService::disconnect());
        QVERIFY(!VeldraVpnService::blocking());
        QTRY_COMPARE_WITH_TIMEOUT(test::await(VeldraVpnService::status()), TunnelStatus::disconnected, 8000);
        QVERIFY2(isClean(), qPrintable(m_lastDiff));
        QCOMPARE(fetchHere(kPublic4), kDirect4);
        QVERIFY(!VeldraVpnService::blocking());
    }

    // A second connect while a tunnel is up (another plan's split tunnel
    // over a full one): the helper replaces the first tunnel in place, so
    // nothing is taken down in between; the second one's configuration and
    // session win.
    void connectOverARunningTunnel() {
        test::await(
            VeldraVpnService::connect(m_topo->config(QStringLiteral("full")), QStringLiteral("ES"), 60));
        QCOMPARE(fetchHere(kPublic4), kExit4);
        const qsizetype since = VeldraLogger::entries().size();

        QString split = m_topo->config(QStringLiteral("split"));
        static const QRegularExpression allowed(QStringLiteral("AllowedIPs = [^\n]*"));
        split.replace(allowed, QStringLiteral("AllowedIPs = 10.66.66.0/24, fd66::/64"));
        test::await(VeldraVpnService::connect(split, QStringLiteral("FR"), 61));
        QVERIFY(logged(
            QStringLiteral("connect -> replacing the running tunnel in place (TunnelStatus.connected)"),
            since));
        QVERIFY(!logged(QStringLiteral("disconnectIfConnected"), since));
        QCOMPARE(test::await(VeldraVpnService::status()), TunnelStatus::connected);
        QCOMPARE(fetchHere(kTunnelWeb), kThroughTunnel);
        QCOMPARE(fetchHere(kPublic4), kDirect4); // the full tunnel's routing is gone
        const auto session = test::await(VpnPrefs::loadSession());
        QVERIFY(session.has_value());
        QCOMPARE(session->country, QStringLiteral("FR"));
        QCOMPARE(session->sessionId, std::optional<qint64>(61));

        test::await(VeldraVpnService::disconnect());
        QTRY_COMPARE_WITH_TIMEOUT(test::await(VeldraVpnService::status()), TunnelStatus::disconnected, 8000);
        QVERIFY2(isClean(), qPrintable(m_lastDiff));
    }

private:
    // An entry written after the log held `since` entries starts with `message`.
    static bool logged(const QString &message, qsizetype since) {
        const QList<VeldraLogEntry> entries = VeldraLogger::entries(); // newest first
        const qsizetype fresh = std::max<qsizetype>(0, entries.size() - since);
        return std::any_of(entries.begin(), entries.begin() + fresh,
                           [&](const VeldraLogEntry &e) { return e.message.startsWith(message); });
    }

    // The client namespace holds exactly what it held before the first
    // connect; otherwise m_lastDiff lists the lines that differ.
    bool isClean() {
        const QStringList now = m_topo->snapshot().split(QLatin1Char('\n'));
        const QStringList before = m_clean.split(QLatin1Char('\n'));
        m_lastDiff.clear();
        for (const QString &l : now)
            if (!before.contains(l)) m_lastDiff += QStringLiteral("\n+ ") + l;
        for (const QString &l : before)
            if (!now.contains(l)) m_lastDiff += QStringLiteral("\n- ") + l;
        return m_lastDiff.isEmpty() && now.size() == before.size();
    }

    std::unique_ptr<Topology> m_topo;
    std::unique_ptr<Helper> m_helper;
    std::unique_ptr<TestPlatform> m_platform;
    std::unique_ptr<ScopedDurations> m_durations;
    Subscription m_flagSub;
    Subscription m_statusSub;
    QList<bool> m_flags;
    QList<TunnelStatus> m_events;
    QString m_clean;
    QString m_lastDiff;
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty(kInsideVariable) && missingPrerequisite().isEmpty())
        return enterClientNamespace(kLetter, kInsideVariable, argc, argv);
    TunnelE2eServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tunnel_e2e_service_test.moc"
