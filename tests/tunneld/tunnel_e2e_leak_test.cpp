// The full tunnel's kill switch, measured where a leak would show: packets
// leaving the client namespace's LAN interface in clear, counted by nft on
// the router's end of the veth, while the client namespace keeps sending
// IPv4, IPv6 and DNS traffic outside. One topology for all cases; each case
// starts from a clean client namespace and must leave it exactly so. The
// helper's own life cycle is part of it: restarts the way the packaged unit
// does them, a crash with re-activation through the socket.

#include "core/errors.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/tunnel_e2e_fixture.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QTest>

#include <csignal>

using namespace e2e;

namespace {
const QString kLeakPublic4 = QStringLiteral("http://192.0.2.80/");
const QString kApi4 = QStringLiteral("http://192.0.2.90/");
const QString kApi6 = QStringLiteral("http://[2001:db8:80::90]/");
const QStringList kBackend = {QStringLiteral("192.0.2.90"), QStringLiteral("2001:db8:80::90")};

// On the router: every packet arriving from the client that is neither
// WireGuard to the exit, nor the declared back end, nor link-local IPv6
// (neighbour discovery) is clear text to the outside.
// Also counted on their own: forwarded traffic (from the network behind
// the client), and anything to the back end but TCP to its port (during a
// block only that is let through).
const QByteArray kCounters = R"(table inet leakcount {
  counter clear4 {}
  counter clear6 {}
  counter wireguard {}
  counter fwd4 {}
  counter fwd6 {}
  counter beyond {}
  chain pre {
    type filter hook prerouting priority -400; policy accept;
    iifname != "i-c" accept
    ip daddr 203.0.113.2 udp dport { 51820, 51822 } counter name wireguard accept
    ip daddr 192.0.2.90 tcp dport != 80 counter name beyond
    ip daddr 192.0.2.90 meta l4proto != tcp counter name beyond
    ip6 daddr 2001:db8:80::90 tcp dport != 80 counter name beyond
    ip6 daddr 2001:db8:80::90 meta l4proto != tcp counter name beyond
    ip daddr 192.0.2.90 accept
    ip6 daddr 2001:db8:80::90 accept
    ip6 saddr fe80::/10 accept
    ip6 daddr { fe80::/10, ff00::/8 } accept
    ip saddr 10.99.0.0/24 counter name fwd4
    ip6 saddr fd99::/64 counter name fwd6
    meta nfproto ipv4 counter name clear4
    meta nfproto ipv6 counter name clear6
  }
}
)";

enum class LeakEvent {
    None,
    KillWireguard,
    DeleteInterface,
    ReplacingConnect,
    ServiceCountrySwitch,
    FailedReplacingConnect,
    ReplacingConnectGivenUp,
    RestartHelper,
    RestartLikeTheUnit,
    RestartStateLost,
    CrashSocketReactivated,
    FirewallFlushed
};
enum class LeakSetup { None, LanHalfRoutes, StrictRpFilter, Forwarded, SocketActivated };

// Whether the packaged unit keeps the helper's state directory when systemd
// stops the helper (a RuntimeDirectory= is removed on stop unless preserved).
bool unitKeepsStateDir() {
    QFile f(sourceDir() + QStringLiteral("/packaging/linux/quelta-tunneld.service"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString unit = QString::fromUtf8(f.readAll());
    const auto line = [&unit](const char *re) {
        return unit.contains(
            QRegularExpression(QString::fromLatin1(re), QRegularExpression::MultilineOption));
    };
    return !line("^RuntimeDirectory=") || line("^RuntimeDirectoryPreserve=yes$");
}
} // namespace
Q_DECLARE_METATYPE(LeakEvent)
Q_DECLARE_METATYPE(LeakSetup)

class TunnelE2eLeakTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = missingPrerequisite();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("tunnel end-to-end tests skipped: ") + missing));
        Topology::sweepAbandoned(QStringLiteral("ql"));
        m_topo = std::make_unique<Topology>(QStringLiteral("ql"));
        QVERIFY(m_topo->up());
        QCOMPARE(inRouter({QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")}, kCounters), 0);
        m_helper = std::make_unique<Helper>(*m_topo);
        QVERIFY(m_helper->start());

        // The client's own tunnel service, for the rows that go through it
        // (its system query finds this build's quelta-tunnel-query first).
        qputenv("PATH", QFile::encodeName(binaryDir() + QStringLiteral("/tunneld:")) + qgetenv("PATH"));
        m_platform = std::make_unique<TestPlatform>();
        m_platform->settings->tunnelSocket = m_helper->socketPath();
        m_platform->settings->dnsResolver = QStringLiteral("10.66.66.1");
        Platform::Parts parts;
        parts.settings = m_platform->settings;
        parts.processes = std::make_shared<QProcessRunner>();
        Platform::install(std::move(parts));
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        attach();

        // The traffic that must never leave in clear while the tunnel is wanted.
        m_traffic = std::make_unique<QProcess>();
        m_traffic->start(
            QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), m_topo->client(), QStringLiteral("python3"),
             sourceDir() + QStringLiteral("/scripts/netns/leak_traffic.py"), QStringLiteral("192.0.2.80"),
             QStringLiteral("2001:db8:80::80"), QStringLiteral("198.51.100.1"),
             QStringLiteral("2001:db8:c::1"), QStringLiteral("10.66.66.1")});
        QVERIFY(m_traffic->waitForStarted(5000));
        // Only traffic that flows can leak: every case starts once it is
        // seen in clear (the interpreter can take seconds to start).
        const qint64 clear4 = counter("clear4"), clear6 = counter("clear6");
        QTRY_VERIFY_WITH_TIMEOUT(counter("clear4") > clear4 && counter("clear6") > clear6, 15000);
    }

    void cleanupTestCase() {
        if (m_traffic) {
            m_traffic->kill();
            m_traffic->waitForFinished(3000);
        }
        if (m_topo) prepare(LeakSetup::Forwarded, false);
        m_sub.cancel();
        m_plugin.reset();
        m_platform.reset();
        Platform::reset();
        if (m_helper) m_helper->stop();
        m_helper.reset();
        if (m_topo) m_topo->down();
        m_topo.reset();
    }

    void cleanup() {
        // Whatever a failed case left: the next one starts without a tunnel.
        if (m_plugin && status() != QLatin1String("disconnected")) try {
                test::await(m_plugin->disconnect());
            } catch (...) {
            }
    }

    void noClearTextWhileTheTunnelIsWanted_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<LeakSetup>("setup");
        QTest::addColumn<LeakEvent>("event");
        QTest::newRow("wireguard-go killed") << "full" << LeakSetup::None << LeakEvent::KillWireguard;
        QTest::newRow("interface deleted") << "full" << LeakSetup::None << LeakEvent::DeleteInterface;
        QTest::newRow("replacing connect to another server")
            << "full" << LeakSetup::None << LeakEvent::ReplacingConnect;
        QTest::newRow("country switch through the client's tunnel service")
            << "full" << LeakSetup::None << LeakEvent::ServiceCountrySwitch;
        QTest::newRow("failed replacing connect")
            << "full" << LeakSetup::None << LeakEvent::FailedReplacingConnect;
        QTest::newRow("replacing connect that never comes up, given up by the client")
            << "full" << LeakSetup::None << LeakEvent::ReplacingConnectGivenUp;
        QTest::newRow("helper killed and restarted") << "full" << LeakSetup::None << LeakEvent::RestartHelper;
        QTest::newRow("helper stopped and started as its unit does")
            << "full" << LeakSetup::None << LeakEvent::RestartLikeTheUnit;
        QTest::newRow("helper stopped, its state directory lost")
            << "full" << LeakSetup::None << LeakEvent::RestartStateLost;
        QTest::newRow("helper crashed, started again through its socket")
            << "full" << LeakSetup::SocketActivated << LeakEvent::CrashSocketReactivated;
        QTest::newRow("firewall table flushed by someone else")
            << "full" << LeakSetup::None << LeakEvent::FirewallFlushed;
        QTest::newRow("forwarded traffic, LAN routes for it")
            << "full" << LeakSetup::Forwarded << LeakEvent::None;
        QTest::newRow("IPv4-only configuration, IPv6 traffic")
            << "full4" << LeakSetup::None << LeakEvent::None;
        QTest::newRow("0.0.0.0/1 and 128.0.0.0/1 on the LAN")
            << "full" << LeakSetup::LanHalfRoutes << LeakEvent::None;
        QTest::newRow("strict rp_filter on the LAN interface")
            << "full" << LeakSetup::StrictRpFilter << LeakEvent::None;
    }
    void noClearTextWhileTheTunnelIsWanted() {
        QFETCH(QString, config);
        QFETCH(LeakSetup, setup);
        QFETCH(LeakEvent, event);
        QVERIFY(prepare(setup, true));
        const auto undo = qScopeGuard([&] { prepare(setup, false); });
        const QString clean = m_topo->snapshot();
        QCOMPARE(m_topo->fetch(kLeakPublic4), QStringLiteral("inet-web sees 198.51.100.2"));

        if (event == LeakEvent::ServiceCountrySwitch)
            test::await(VeldraVpnService::connect(configText(config), QStringLiteral("ES"), 1));
        else
            connectAndWait(configText(config));
        // The tunnel works in every setup (strict rp_filter, hostile LAN routes).
        QCOMPARE(m_topo->fetch(kLeakPublic4), QStringLiteral("inet-web sees 203.0.113.2"));
        const qint64 clear4 = counter("clear4"), clear6 = counter("clear6");

        switch (event) {
        case LeakEvent::None:
            break;
        case LeakEvent::KillWireguard:
        case LeakEvent::DeleteInterface:
            drop(event);
            break;
        case LeakEvent::ReplacingConnect:
            connectAndWait(m_topo->config(QStringLiteral("full2")));
            QCOMPARE(m_topo->fetch(kLeakPublic4), QStringLiteral("inet-web sees 203.0.113.2"));
            QVERIFY(m_topo->inClient({QStringLiteral("ip"), QStringLiteral("addr")})
                        .out.contains(QStringLiteral("10.67.67.2")));
            break;
        case LeakEvent::ServiceCountrySwitch:
            // What the Veldra dashboard does when the user picks another
            // country: the step before fetching its configuration, then the
            // connect. The first tunnel carries the traffic until the second
            // one replaces it.
            test::await(VeldraVpnService::disconnectUnlessReplaceable());
            test::await(VeldraVpnService::connectSelective({}, m_topo->config(QStringLiteral("full2")),
                                                           QStringLiteral("DE"), 2));
            QCOMPARE(test::await(VeldraVpnService::status()), TunnelStatus::connected);
            QCOMPARE(m_topo->fetch(kLeakPublic4), QStringLiteral("inet-web sees 203.0.113.2"));
            QVERIFY(m_topo->inClient({QStringLiteral("ip"), QStringLiteral("addr")})
                        .out.contains(QStringLiteral("10.67.67.2")));
            break;
        case LeakEvent::FailedReplacingConnect: {
            // Its listen port is taken: wg refuses the new configuration.
            QProcess holder;
            holder.start(
                QStringLiteral("ip"),
                {QStringLiteral("netns"), QStringLiteral("exec"), m_topo->client(), QStringLiteral("python3"),
                 QStringLiteral("-c"),
                 QStringLiteral("import socket,sys,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                "s.bind(('0.0.0.0',40000))\nprint('bound',flush=True)\ntime.sleep(30)")});
            QVERIFY(holder.waitForReadyRead(5000));
            const QString text =
                m_topo->config(QStringLiteral("full2"))
                    .replace(QStringLiteral("MTU = 1420"), QStringLiteral("MTU = 1420\nListenPort = 40000"));
            try {
                test::await(m_plugin->connect(text));
                QFAIL("a connect on a taken port succeeded");
            } catch (const PluginException &e) {
                QCOMPARE(e.code(), QStringLiteral("connect_failed"));
            }
            holder.kill();
            holder.waitForFinished(3000);
            QCOMPARE(status(), QStringLiteral("blocking"));
            break;
        }
        case LeakEvent::ReplacingConnectGivenUp: {
            // A server that never answers (it does not know the peer key the
            // handshakes are for; they still go to its WireGuard port): the
            // helper keeps "connecting" until the client gives up, and giving
            // up keeps the block.
            static const QRegularExpression peerKey(QStringLiteral("\\[Peer\\]\\s*\\nPublicKey = \\S+"));
            const QString stranger = QString::fromLatin1(QByteArray(32, 'k').toBase64());
            const QString text = m_topo->config(QStringLiteral("full2"))
                                     .replace(peerKey, QStringLiteral("[Peer]\nPublicKey = ") + stranger);
            QVERIFY2(text.contains(stranger), qPrintable(text));
            test::await(m_plugin->connect(text));
            QTest::qWait(500); // traffic while the new server stays silent
            test::await(m_plugin->abandonConnect());
            QCOMPARE(status(), QStringLiteral("blocking"));
            QVERIFY(m_plugin->blocking().value());
            QVERIFY(m_helper->log().contains(QStringLiteral("gave up a connect")));
            break;
        }
        case LeakEvent::RestartHelper:
            detach();
            m_helper->stop(true);
            QTest::qWait(500); // traffic against the crashed helper's leftovers
            QVERIFY(m_helper->start());
            attach();
            QCOMPARE(status(), QStringLiteral("blocking"));
            QVERIFY(m_helper->log().contains(QStringLiteral("a full tunnel was wanted")));
            break;
        case LeakEvent::RestartLikeTheUnit:
        case LeakEvent::RestartStateLost:
            // SIGTERM, as systemd stops the service (an upgrade, `systemctl
            // restart`); the state directory goes or stays as the unit says,
            // or is lost whatever the unit says.
            detach();
            m_helper->stop();
            if (event == LeakEvent::RestartStateLost || !unitKeepsStateDir())
                QVERIFY(QDir(m_helper->stateDir()).removeRecursively());
            QTest::qWait(500); // traffic while no helper runs
            QVERIFY(m_helper->start());
            attach();
            QCOMPARE(status(), QStringLiteral("blocking"));
            QVERIFY(m_helper->log().contains(event == LeakEvent::RestartStateLost
                                                 ? QStringLiteral("without its state")
                                                 : QStringLiteral("a full tunnel was wanted")));
            break;
        case LeakEvent::CrashSocketReactivated: {
            const qint64 crashed = m_helper->helperPid();
            QVERIFY(crashed > 0);
            QVERIFY(::kill(static_cast<pid_t>(crashed), SIGKILL) == 0);
            QTest::qWait(500); // traffic while no helper runs
            // The client's subscription comes back through the socket, which
            // starts a new helper.
            QTRY_VERIFY_WITH_TIMEOUT(m_helper->helperPid() > 0 && m_helper->helperPid() != crashed, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("blocking"), 10000);
            QVERIFY(m_helper->log().contains(QStringLiteral("a full tunnel was wanted")));
            break;
        }
        case LeakEvent::FirewallFlushed:
            // What an nftables restart does to every table.
            QCOMPARE(
                m_topo->inClient({QStringLiteral("nft"), QStringLiteral("flush"), QStringLiteral("ruleset")})
                    .exitCode,
                0);
            QTRY_COMPARE_WITH_TIMEOUT(
                m_topo
                    ->inClient({QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("chain"),
                                QStringLiteral("inet"), QStringLiteral("veldra"), QStringLiteral("out")})
                    .exitCode,
                0, 5000);
            QVERIFY(m_helper->log().contains(QStringLiteral("removed by someone else")));
            break;
        }
        // Every case ends in a block: the back end the client declared is
        // reachable in clear, and nothing else.
        if (status() != QLatin1String("blocking")) drop(LeakEvent::KillWireguard);
        QCOMPARE(m_topo->fetch(kApi4), QStringLiteral("api sees 198.51.100.2"));
        QCOMPARE(m_topo->fetch(kApi6), QStringLiteral("api sees 2001:db8:c::2"));
        QVERIFY(m_topo->fetch(kLeakPublic4).isEmpty());
        // Only TCP to the back end's port: UDP and another port stay in.
        const qint64 beyond = counter("beyond");
        m_topo->inClient({QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral(R"(import socket
for f, a in ((socket.AF_INET, '192.0.2.90'), (socket.AF_INET6, '2001:db8:80::90')):
    try: socket.socket(f, socket.SOCK_DGRAM).sendto(b'x', (a, 80))
    except OSError: pass
    t = socket.socket(f, socket.SOCK_STREAM); t.settimeout(0.3)
    try: t.connect((a, 81))
    except OSError: pass
)")});
        QTest::qWait(500); // the traffic keeps coming during the block

        QCOMPARE(counter("clear4") - clear4, 0);
        QCOMPARE(counter("clear6") - clear6, 0);
        QCOMPARE(counter("beyond") - beyond, 0);

        m_events.clear();
        test::await(m_plugin->disconnect());
        QCOMPARE(status(), QStringLiteral("disconnected"));
        QCOMPARE(m_topo->fetch(kLeakPublic4), QStringLiteral("inet-web sees 198.51.100.2"));
        // Back to exactly what it was; on a loaded machine the last of the
        // teardown can take a moment. A mismatch names the lines that differ.
        QString now;
        QDeadlineTimer settled(10000);
        while ((now = m_topo->snapshot()) != clean && !settled.hasExpired())
            QTest::qWait(100);
        if (now != clean) {
            const QStringList was = clean.split(QLatin1Char('\n')), is = now.split(QLatin1Char('\n'));
            QStringList differ;
            for (const QString &line : is)
                if (!was.contains(line)) differ.append(QStringLiteral("+ ") + line);
            for (const QString &line : was)
                if (!is.contains(line)) differ.append(QStringLiteral("- ") + line);
            for (qsizetype i = 0; differ.isEmpty() && i < qMax(was.size(), is.size()); ++i)
                if (was.value(i) != is.value(i))
                    differ.append(QStringLiteral("at line %1: was \"%2\", is \"%3\"")
                                      .arg(i)
                                      .arg(was.value(i), is.value(i)));
            QFAIL(qPrintable(QStringLiteral("the namespace is not as before the connect:\n") +
                             differ.join(QLatin1Char('\n'))));
        }
    }

    // Nobody attached to the helper when the tunnel drops (the client quit
    // without disconnecting): the block ends after the unattended hold.
    void unattendedBlockIsLifted() {
        const QString clean = m_topo->snapshot();
        detach();
        QVERIFY(m_helper->start({QStringLiteral("--unattended-block-ms"), QStringLiteral("1000")}));
        attach();
        connectAndWait(m_topo->config(QStringLiteral("full")));
        detach(); // the client goes away
        QVERIFY(::kill(static_cast<pid_t>(m_helper->wireguardGoPid()), SIGKILL) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_helper->log().contains(QStringLiteral("no client attached")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_topo->snapshot(), clean, 10000);
        QCOMPARE(m_topo->fetch(kLeakPublic4), QStringLiteral("inet-web sees 198.51.100.2"));
        QVERIFY(m_helper->start());
        attach();
    }

private:
    int inRouter(const QStringList &cmd, const QByteArray &input = {}) {
        QProcess p;
        QStringList args = {QStringLiteral("netns"), QStringLiteral("exec"),
                            m_topo->prefix() + QStringLiteral("-inet")};
        args += cmd;
        p.start(QStringLiteral("ip"), args);
        if (!p.waitForStarted(5000)) return -1;
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(10000)) return -1;
        m_routerOut = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    }

    qint64 counter(const char *name) {
        inRouter({QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("counter"),
                  QStringLiteral("inet"), QStringLiteral("leakcount"), QString::fromLatin1(name)});
        static const QRegularExpression re(QStringLiteral("packets (\\d+)"));
        const auto m = re.match(m_routerOut);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }

    QString configText(const QString &kind) const {
        if (kind == QLatin1String("full4"))
            return m_topo->config(QStringLiteral("full"))
                .replace(QStringLiteral("AllowedIPs = 0.0.0.0/0, ::/0"),
                         QStringLiteral("AllowedIPs = 0.0.0.0/0"));
        return m_topo->config(kind);
    }

    bool prepare(LeakSetup setup, bool on) {
        QStringList cmd;
        switch (setup) {
        case LeakSetup::None:
            return true;
        case LeakSetup::LanHalfRoutes: {
            // What a hostile DHCP server pushes to pull traffic past a VPN.
            bool ok = true;
            for (const char *half : {"0.0.0.0/1", "128.0.0.0/1"})
                ok = m_topo->inClient({QStringLiteral("ip"), QStringLiteral("route"),
                                       on ? QStringLiteral("add") : QStringLiteral("del"),
                                       QString::fromLatin1(half), QStringLiteral("via"),
                                       QStringLiteral("198.51.100.1")})
                             .exitCode == 0 &&
                     ok;
            for (const char *half : {"::/1", "8000::/1"})
                ok = m_topo->inClient({QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("route"),
                                       on ? QStringLiteral("add") : QStringLiteral("del"),
                                       QString::fromLatin1(half), QStringLiteral("via"),
                                       QStringLiteral("2001:db8:c::1")})
                             .exitCode == 0 &&
                     ok;
            return ok;
        }
        case LeakSetup::StrictRpFilter:
            return m_topo
                       ->inClient({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                                   QStringLiteral("net.ipv4.conf.all.rp_filter=0"),
                                   QStringLiteral("net.ipv4.conf.c0.rp_filter=") + (on ? "1" : "0")})
                       .exitCode == 0;
        case LeakSetup::Forwarded:
            return forwarded(on);
        case LeakSetup::SocketActivated:
            // The helper as systemd runs it: started by a client on the
            // socket that the service manager holds, again after it died.
            detach();
            if (!m_helper->start(
                    {}, on ? QStringList{QStringLiteral("python3"),
                                         sourceDir() + QStringLiteral("/scripts/netns/socket_activator.py"),
                                         m_helper->socketPath(), QStringLiteral("--")}
                           : QStringList()))
                return false;
            attach();
            return !on || m_helper->helperPid() > 0;
        }
        return false;
    }

    // A network behind the client (containers, VMs, a shared connection)
    // whose traffic the client forwards, with routes that send it to the
    // LAN ahead of the helper's rule: only the firewall keeps it in.
    bool forwarded(bool on) {
        const QString fwd = m_topo->prefix() + QStringLiteral("-fwd");
        const QString cli = m_topo->client();
        const auto ip = [](const QStringList &args) { return run(QStringLiteral("ip"), args).exitCode == 0; };
        if (!on) {
            if (m_fwdTraffic) {
                m_fwdTraffic->kill();
                m_fwdTraffic->waitForFinished(3000);
                m_fwdTraffic.reset();
            }
            if (!QFileInfo::exists(QStringLiteral("/run/netns/") + fwd)) return true;
            // The client's end first: a deleted namespace takes its veth, and
            // with it this peer, away only some time later, after the next
            // row has taken its "before" picture.
            run(QStringLiteral("ip"), {QStringLiteral("-n"), cli, QStringLiteral("link"),
                                       QStringLiteral("del"), QStringLiteral("f1")});
            run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), fwd});
            for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
                run(QStringLiteral("ip"),
                    {QStringLiteral("-n"), cli, family, QStringLiteral("rule"), QStringLiteral("del"),
                     QStringLiteral("priority"), QStringLiteral("100")});
                run(QStringLiteral("ip"),
                    {QStringLiteral("-n"), cli, family, QStringLiteral("route"), QStringLiteral("flush"),
                     QStringLiteral("table"), QStringLiteral("100")});
            }
            return m_topo
                       ->inClient({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                                   QStringLiteral("net.ipv4.ip_forward=0"),
                                   QStringLiteral("net.ipv6.conf.all.forwarding=0")})
                       .exitCode == 0;
        }
        const QStringList steps[] = {
            {QStringLiteral("netns"), QStringLiteral("add"), fwd},
            {QStringLiteral("-n"), cli, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("f1"),
             QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
             QStringLiteral("f0"), QStringLiteral("netns"), fwd},
            {QStringLiteral("-n"), cli, QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("10.99.0.1/24"), QStringLiteral("dev"), QStringLiteral("f1")},
            {QStringLiteral("-n"), cli, QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("fd99::1/64"), QStringLiteral("dev"), QStringLiteral("f1"),
             QStringLiteral("nodad")},
            {QStringLiteral("-n"), cli, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("f1"),
             QStringLiteral("up")},
            {QStringLiteral("-n"), fwd, QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("10.99.0.2/24"), QStringLiteral("dev"), QStringLiteral("f0")},
            {QStringLiteral("-n"), fwd, QStringLiteral("addr"), QStringLiteral("add"),
             QStringLiteral("fd99::2/64"), QStringLiteral("dev"), QStringLiteral("f0"),
             QStringLiteral("nodad")},
            {QStringLiteral("-n"), fwd, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("f0"),
             QStringLiteral("up")},
            {QStringLiteral("-n"), fwd, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
             QStringLiteral("up")},
            {QStringLiteral("-n"), fwd, QStringLiteral("route"), QStringLiteral("add"),
             QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.99.0.1")},
            {QStringLiteral("-n"), fwd, QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("add"),
             QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("fd99::1")},
            // Routes for the forwarded network, looked up before the helper's rule.
            {QStringLiteral("-n"), cli, QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("from"),
             QStringLiteral("10.99.0.0/24"), QStringLiteral("lookup"), QStringLiteral("100"),
             QStringLiteral("priority"), QStringLiteral("100")},
            {QStringLiteral("-n"), cli, QStringLiteral("-6"), QStringLiteral("rule"), QStringLiteral("add"),
             QStringLiteral("from"), QStringLiteral("fd99::/64"), QStringLiteral("lookup"),
             QStringLiteral("100"), QStringLiteral("priority"), QStringLiteral("100")},
            {QStringLiteral("-n"), cli, QStringLiteral("route"), QStringLiteral("add"),
             QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("198.51.100.1"),
             QStringLiteral("table"), QStringLiteral("100")},
            {QStringLiteral("-n"), cli, QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("add"),
             QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("2001:db8:c::1"),
             QStringLiteral("table"), QStringLiteral("100")}};
        for (const QStringList &step : steps)
            if (!ip(step)) {
                qWarning("ip %s failed", qPrintable(step.join(QLatin1Char(' '))));
                return false;
            }
        if (m_topo
                ->inClient({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                            QStringLiteral("net.ipv4.ip_forward=1"),
                            QStringLiteral("net.ipv6.conf.all.forwarding=1")})
                .exitCode != 0)
            return false;
        // The link-local addresses settle (duplicate address detection)
        // before the test takes its "clean" snapshot.
        for (int i = 0; i < 50; ++i) {
            if (!run(QStringLiteral("ip"),
                     {QStringLiteral("-n"), cli, QStringLiteral("-6"), QStringLiteral("addr"),
                      QStringLiteral("show"), QStringLiteral("dev"), QStringLiteral("f1")})
                     .out.contains(QStringLiteral("tentative")))
                break;
            QThread::msleep(100);
        }
        m_fwdTraffic = std::make_unique<QProcess>();
        m_fwdTraffic->start(QStringLiteral("ip"),
                            {QStringLiteral("netns"), QStringLiteral("exec"), fwd, QStringLiteral("python3"),
                             sourceDir() + QStringLiteral("/scripts/netns/leak_traffic.py"),
                             QStringLiteral("192.0.2.80"), QStringLiteral("2001:db8:80::80"),
                             QStringLiteral("198.51.100.1")});
        if (!m_fwdTraffic->waitForStarted(5000)) return false;
        // Forwarded traffic leaves in clear before the connect: it flows.
        const qint64 fwd4 = counter("fwd4"), fwd6 = counter("fwd6");
        for (int i = 0; i < 150; ++i) {
            if (counter("fwd4") > fwd4 && counter("fwd6") > fwd6) return true;
            QThread::msleep(100);
        }
        qWarning("forwarded traffic never reached the LAN");
        return false;
    }

    void attach() {
        m_plugin = std::make_shared<TunneldPlugin>(m_helper->socketPath(),
                                                   TunneldPlugin::Declared{kBackend, {}, {}, 80});
        if (m_platform) m_platform->installTunnel(m_plugin);
        m_events.clear();
        m_sub = m_plugin->statusEvents().listen([this](const QString &s) { m_events.append(s); });
        test::await(m_plugin->initialize());
        QTRY_VERIFY(!m_events.isEmpty()); // subscribed: the helper sees a client attached
    }

    // The client goes away: nothing holds the plug-in (and its subscription) any more.
    void detach() {
        m_sub.cancel();
        if (m_platform) m_platform->installTunnel(std::make_shared<FakeTunnelPlugin>());
        m_plugin.reset();
    }

    // "blocking" while the kill switch holds without a tunnel, else the status.
    QString status() {
        const QByteArray path = QFile::encodeName(m_helper->socketPath());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        QByteArray reply;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            const char req[] = "{\"id\":1,\"method\":\"status\"}\n";
            char buf[512];
            if (::write(fd, req, sizeof req - 1) == static_cast<ssize_t>(sizeof req - 1)) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) reply = QByteArray(buf, static_cast<int>(n));
            }
        }
        ::close(fd);
        if (reply.contains("\"blocking\":true")) return QStringLiteral("blocking");
        static const QRegularExpression re(QStringLiteral("\"status\":\"(\\w+)\""));
        return re.match(QString::fromUtf8(reply)).captured(1);
    }

    void connectAndWait(const QString &text) {
        m_events.clear();
        test::await(m_plugin->connect(text));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QStringLiteral("connected")), 15000);
    }

    void drop(LeakEvent how) {
        m_events.clear();
        if (how == LeakEvent::KillWireguard) {
            const qint64 pid = m_helper->wireguardGoPid();
            QVERIFY(pid > 0);
            QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
        } else {
            QCOMPARE(m_topo
                         ->inClient({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"),
                                     QStringLiteral("veldra")})
                         .exitCode,
                     0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("blocking"), 5000);
    }

    std::unique_ptr<Topology> m_topo;
    std::unique_ptr<Helper> m_helper;
    std::shared_ptr<TunneldPlugin> m_plugin;
    std::unique_ptr<TestPlatform> m_platform;
    std::unique_ptr<QProcess> m_traffic;
    std::unique_ptr<QProcess> m_fwdTraffic;
    Subscription m_sub;
    QStringList m_events;
    QString m_routerOut;
};

QTEST_GUILESS_MAIN(TunnelE2eLeakTest)
#include "tunnel_e2e_leak_test.moc"
