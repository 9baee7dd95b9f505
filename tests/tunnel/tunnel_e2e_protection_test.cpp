// A captive portal behind a full tunnel's block, and "Check my protection",
// end to end: the client's services (CaptivePortalWatch, ProtectionCheck)
// with the real plug-in and quelta-tunneld, in the namespaces of
// scripts/netns/topology.sh. The test process itself runs in the client
// namespace, so its echo requests travel as the client's do.
//
// The portal (scripts/netns/captive_portal.py, in P-inet) redirects every
// TCP connection of the client to its sign-in page until /signin, and drops
// everything else (the tunnel's handshakes with it). Each point of the check
// is broken in turn, by hand as an administrator or a hostile network could,
// and exactly its row must turn red.

#include "core/durations.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "support/fakes.h"
#include "support/tunnel_e2e_fixture.h"
#include "tunnel/captive_portal_watch.h"
#include "tunnel/protection_check.h"
#include "tunnel/veldra_vpn_service.h"

#include <QCoreApplication>
#include <QTest>

using namespace e2e;
using namespace std::chrono_literals;

namespace {
const char kInsideVariable[] = "QUELTA_E2E_PROTECTION_INSIDE";
const QString kLetter = QStringLiteral("qp");
const QString kPublic4 = QStringLiteral("http://192.0.2.80/");
const QString kPortal = QStringLiteral("http://198.51.100.1:8081/");
const QString kCheck = QStringLiteral("http://192.0.2.204/generate_204");

QString describe(const QList<ProtectionRow> &rows) {
    QStringList out;
    for (const ProtectionRow &r : rows)
        out.append(r.key + QStringLiteral(": ") + r.detail);
    return out.join(QStringLiteral("; "));
}
} // namespace

class TunnelE2eProtectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = missingPrerequisite();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("protection end-to-end tests skipped: ") + missing));
        m_topo = std::make_unique<Topology>(kLetter);
        QVERIFY2(qEnvironmentVariable(kInsideVariable) == m_topo->prefix(),
                 "the test process must run inside the topology's client namespace");
        // The resolvers the check asks: the tunnel's (10.66.66.1, at the
        // exit) and the LAN's (198.51.100.1, at the router).
        startIn(m_topo->prefix() + QStringLiteral("-exit"), {QStringLiteral("tiny_dns.py")});
        startIn(m_topo->prefix() + QStringLiteral("-inet"), {QStringLiteral("tiny_dns.py")});
        m_helper = std::make_unique<Helper>(*m_topo);
        QVERIFY(m_helper->start());

        m_platform = std::make_unique<TestPlatform>();
        m_platform->settings->tunnelSocket = m_helper->socketPath();
        m_platform->settings->ipEchoUrl = kPublic4;
        m_platform->settings->ipEcho6Url = QStringLiteral("http://[2001:db8:80::80]/");
        m_platform->settings->connectivityCheckUrl = kCheck;
        m_platform->settings->captivePortalUrl = QStringLiteral("http://192.0.2.80/hotspot-detect.html");
        Platform::Parts parts;
        parts.settings = m_platform->settings;
        parts.processes = std::make_shared<QProcessRunner>();
        Platform::install(std::move(parts));
        m_plugin = std::make_shared<TunneldPlugin>(m_helper->socketPath());
        m_platform->installTunnel(m_plugin);
        VeldraVpnService::resetForTests();
        test::await(m_plugin->initialize());
    }

    void cleanup() {
        CaptivePortalWatch::instance().resetForTests();
        stopPortal();
        for (const QStringList &undo : std::as_const(m_undo))
            run(undo.first(), undo.mid(1));
        m_undo.clear();
        if (m_plugin) try {
                test::await(m_plugin->disconnect());
            } catch (...) {
            }
    }

    void cleanupTestCase() {
        for (qint64 pid : std::as_const(m_started))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (m_helper) m_helper->stop();
        m_helper.reset();
        m_plugin.reset();
        m_platform.reset();
        Platform::reset();
        m_topo.reset(); // the guardian left by main() removes the namespaces
    }

    // Behind a portal the tunnel cannot hand-shake and the block keeps the
    // sign-in page away. The watch finds the portal through the helper's
    // direct probe; the pause lets the page through; once signed in, the
    // tunnel hand-shakes and the block is back at once, or the pause's time
    // runs out and the helper puts the block back by itself.
    void portalPauseEnds_data() {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("signed in: the handshake ends the pause") << true;
        QTest::newRow("nobody signs in: the helper's own timer ends it") << false;
    }
    void portalPauseEnds() {
        QFETCH(bool, signIn);
        Durations d;
        d.portalPause = 6000ms;
        d.portalProbeInterval = 500ms;
        ScopedDurations shorter(d);
        startPortal();
        // A full tunnel that never comes up: the client gives up, the block holds.
        test::await(m_plugin->connect(m_topo->config(QStringLiteral("full"))));
        QTest::qWait(1500);
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("connecting"));
        test::await(m_plugin->abandonConnect());
        QTRY_VERIFY(m_plugin->blocking().value());

        CaptivePortalWatch &watch = CaptivePortalWatch::instance();
        watch.start();
        QTRY_COMPARE_WITH_TIMEOUT(watch.state(), CaptivePortalWatch::State::Portal, 10000);
        QCOMPARE(httpCode(kPublic4), QStringLiteral("000")); // blocked, the portal's page too

        const auto refused = test::await(watch.pause());
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        QTRY_COMPARE(watch.state(), CaptivePortalWatch::State::Paused);
        QVERIFY(watch.pausedUntil() > QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(httpCode(kPublic4), QStringLiteral("302")); // the portal answers now

        if (signIn) {
            QCOMPARE(m_topo->fetch(kPortal + QStringLiteral("signin")),
                     QStringLiteral("signed in: enjoy your stay"));
            // The client connects again; the pause holds until the handshake.
            test::await(m_plugin->connect(m_topo->config(QStringLiteral("full"))));
            QTRY_COMPARE_WITH_TIMEOUT(test::await(m_plugin->status()), QStringLiteral("connected"), 15000);
            QTRY_COMPARE(watch.state(), CaptivePortalWatch::State::Clear);
            QVERIFY(m_helper->log().contains(QStringLiteral("the tunnel hand-shakes: the pause")));
            QCOMPARE(m_topo->fetch(kPublic4),
                     QStringLiteral("inet-web sees 203.0.113.2")); // through the tunnel
            QVERIFY(!ruleListing().contains(QStringLiteral("30998")));
        } else {
            // Nobody asks the helper for anything more: its own timer ends it.
            QTRY_VERIFY_WITH_TIMEOUT(m_helper->log().contains(QStringLiteral("its time is up: the pause")),
                                     10000);
            QCOMPARE(httpCode(kPublic4), QStringLiteral("000"));
            QVERIFY(!ruleListing().contains(QStringLiteral("30998")));
            QVERIFY(m_plugin->blocking().value());
            // The watch looks again: the portal is still there.
            QTRY_COMPARE_WITH_TIMEOUT(watch.state(), CaptivePortalWatch::State::Portal, 5000);
        }
    }

    // A pause is only for a block: a connected tunnel, or none at all, has
    // nothing to pause.
    void pauseRefusedWithoutABlock() {
        connectFull();
        const auto refused = test::await(CaptivePortalWatch::instance().pause());
        QVERIFY(refused.has_value());
        QVERIFY2(refused->contains(QStringLiteral("no block to pause")), qPrintable(*refused));
        QVERIFY(!ruleListing().contains(QStringLiteral("30998")));
    }

    // Each point broken in turn: exactly its row turns red.
    void checkRowsFollowWhatIsBroken_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<QStringList>>("breakIt");
        QTest::addColumn<QList<QStringList>>("undo");
        QTest::addColumn<QStringList>("expected");
        const QString exit = QStringLiteral("%1-exit");
        const QStringList full{"address=pass", "dns=pass", "ipv6=pass", "firewall=pass"};
        const auto with = [](QStringList rows, const QString &key) {
            for (QString &r : rows)
                if (r.startsWith(key + QLatin1Char('='))) r = key + QStringLiteral("=fail");
            return rows;
        };
        const auto ns = [](const QString &which, QStringList cmd) {
            return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), which} +
                   cmd;
        };
        QTest::newRow("full tunnel, nothing broken")
            << "full" << QList<QStringList>{} << QList<QStringList>{} << full;
        // The exit sends the client's traffic out from another address.
        QTest::newRow("wrong exit address")
            << "full"
            << QList<QStringList>{ns(exit, {"ip", "addr", "add", "203.0.113.3/24", "dev", "s0"}),
                                  ns(exit, {"nft", "insert", "rule", "inet", "nat", "post", "oifname", "s0",
                                            "meta", "nfproto", "ipv4", "snat", "ip", "to", "203.0.113.3"})}
            << QList<QStringList>{ns(exit, {"nft", "flush", "chain", "inet", "nat", "post"}),
                                  ns(exit, {"nft", "add", "rule", "inet", "nat", "post", "oifname", "s0",
                                            "masquerade"}),
                                  ns(exit, {"ip", "addr", "del", "203.0.113.3/24", "dev", "s0"})}
            << with(full, "address");
        // The tunnel's resolver is routed to the LAN, and a hole lets DNS out there.
        QTest::newRow("DNS outside the tunnel")
            << "full"
            << QList<QStringList>{{"ip", "route", "add", "10.66.66.1/32", "via", "198.51.100.1", "dev", "c0",
                                   "table", "100"},
                                  {"ip", "rule", "add", "to", "10.66.66.1", "lookup", "100", "priority",
                                   "100"},
                                  {"nft", "insert", "rule", "inet", "veldra", "out", "udp", "dport", "53",
                                   "accept"},
                                  ns(QStringLiteral("%1-inet"),
                                     {"ip", "addr", "add", "10.66.66.1/32", "dev", "lo"})}
            << QList<QStringList>{{"ip", "rule", "del", "priority", "100"},
                                  {"ip", "route", "flush", "table", "100"},
                                  ns(QStringLiteral("%1-inet"),
                                     {"ip", "addr", "del", "10.66.66.1/32", "dev", "lo"})}
            << with(full, "dns");
        // IPv6 to the echo is routed to the LAN and let out by a hole.
        QTest::newRow("IPv6 leaking")
            << "full"
            << QList<QStringList>{{"ip", "-6", "rule", "add", "to", "2001:db8:80::80", "lookup", "main",
                                   "priority", "100"},
                                  {"nft", "insert", "rule", "inet", "veldra", "out", "ip6", "daddr",
                                   "2001:db8:80::80", "accept"}}
            << QList<QStringList>{{"ip", "-6", "rule", "del", "priority", "100"}} << with(full, "ipv6");
        // Somebody let everything out of the LAN interface through the block.
        QTest::newRow("block removed") << "full"
                                       << QList<QStringList>{{"nft", "insert", "rule", "inet", "veldra",
                                                              "out", "oifname", "c0", "accept"}}
                                       << QList<QStringList>{} << with(full, "firewall");
        const QStringList split{"address=info", "dns=pass",   "ipv6=info",  "firewall=info",
                                "route=pass",   "route=pass", "route=pass", "direct=info"};
        QTest::newRow("split tunnel") << "split" << QList<QStringList>{} << QList<QStringList>{} << split;
        // One of the split tunnel's networks goes out directly.
        QStringList oneDirect = split;
        oneDirect[6] = QStringLiteral("route=fail");
        QTest::newRow("split tunnel, one network direct")
            << "split"
            << QList<QStringList>{{"ip", "rule", "add", "to", "192.0.2.80", "lookup", "main", "priority",
                                   "100"}}
            << QList<QStringList>{{"ip", "rule", "del", "priority", "100"}} << oneDirect;
    }
    void checkRowsFollowWhatIsBroken() {
        QFETCH(QString, kind);
        QFETCH(QList<QStringList>, breakIt);
        QFETCH(QList<QStringList>, undo);
        QFETCH(QStringList, expected);
        if (kind == QLatin1String("full"))
            connectFull();
        else
            connectAndWait(kind);
        const auto named = [this](QStringList cmd) {
            for (QString &word : cmd)
                if (word.contains(QLatin1String("%1"))) word = word.arg(m_topo->prefix());
            return cmd;
        };
        for (const QStringList &given : std::as_const(breakIt)) {
            const QStringList cmd = named(given);
            const Run r = run(cmd.first(), cmd.mid(1));
            QVERIFY2(r.exitCode == 0, qPrintable(cmd.join(' ') + QStringLiteral(": ") + r.err));
        }
        for (const QStringList &given : std::as_const(undo))
            m_undo.append(named(given));
        const QList<ProtectionRow> rows = test::await(ProtectionCheck::run(), 30000);
        QVERIFY2(
            ProtectionCheck::summary(rows) == expected,
            qPrintable(ProtectionCheck::summary(rows).join(' ') + QStringLiteral(" | ") + describe(rows)));
    }

private:
    void connectAndWait(const QString &kind) {
        test::await(m_plugin->connect(m_topo->config(kind)));
        QTRY_COMPARE_WITH_TIMEOUT(test::await(m_plugin->status()), QStringLiteral("connected"), 15000);
    }
    void connectFull() { connectAndWait(QStringLiteral("full")); }

    // The HTTP status of a GET from here, "000" when nothing answered.
    QString httpCode(const QString &url) {
        return run(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-m"),
                    QStringLiteral("2"), url})
            .out.trimmed();
    }
    QString ruleListing() {
        return run(QStringLiteral("ip"), {QStringLiteral("rule")}).out +
               run(QStringLiteral("ip"), {QStringLiteral("-6"), QStringLiteral("rule")}).out;
    }

    qint64 startIn(const QString &ns, const QStringList &script) {
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("python3"),
                         sourceDir() + QStringLiteral("/scripts/netns/") + script.first()};
        args += script.mid(1);
        qint64 pid = 0;
        if (QProcess::startDetached(QStringLiteral("ip"), args, {}, &pid)) m_started.append(pid);
        QTest::qWait(300);
        return pid;
    }
    void startPortal() {
        m_portal = startIn(
            m_topo->prefix() + QStringLiteral("-inet"),
            {QStringLiteral("captive_portal.py"), QStringLiteral("198.51.100.1"), QStringLiteral("8081")});
        QTRY_COMPARE(
            run(QStringLiteral("ip"),
                {QStringLiteral("netns"), QStringLiteral("exec"), m_topo->prefix() + QStringLiteral("-inet"),
                 QStringLiteral("curl"), QStringLiteral("-s"), kPortal + QStringLiteral("status")})
                .out.trimmed(),
            QStringLiteral("portal"));
    }
    void stopPortal() {
        if (!m_portal) return;
        ::kill(static_cast<pid_t>(m_portal), SIGTERM);
        m_started.removeAll(m_portal);
        m_portal = 0;
        // Its interception goes with it.
        QTRY_VERIFY(
            !run(QStringLiteral("ip"),
                 {QStringLiteral("netns"), QStringLiteral("exec"), m_topo->prefix() + QStringLiteral("-inet"),
                  QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("tables")})
                 .out.contains(QStringLiteral("qportal")));
    }

    std::unique_ptr<Topology> m_topo;
    std::unique_ptr<Helper> m_helper;
    std::unique_ptr<TestPlatform> m_platform;
    std::shared_ptr<TunneldPlugin> m_plugin;
    QList<qint64> m_started;
    qint64 m_portal = 0;
    QList<QStringList> m_undo;
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty(kInsideVariable) && missingPrerequisite().isEmpty())
        return enterClientNamespace(kLetter, kInsideVariable, argc, argv);
    TunnelE2eProtectionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tunnel_e2e_protection_test.moc"
