// Real tunnels through the Linux plug-in and quelta-tunneld, inside network
// namespaces (scripts/netns/topology.sh): full and split tunnels, refused
// configurations, a dying wireguard-go and a crashing helper.

#include "core/errors.h"
#include "platform/linux/tunneld_plugin.h"
#include "support/await.h"
#include "support/tunnel_e2e_fixture.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace e2e;

namespace {
const QString kRoutingPublic4 = QStringLiteral("http://192.0.2.80/");
const QString kPublic6 = QStringLiteral("http://[2001:db8:80::80]/");
const QString kTunnelWeb = QStringLiteral("http://10.66.66.1:8080/");
const QString kDirect4 = QStringLiteral("inet-web sees 198.51.100.2");
const QString kExit4 = QStringLiteral("inet-web sees 203.0.113.2");
} // namespace

class TunnelE2eRoutingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = missingPrerequisite();
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("tunnel end-to-end tests skipped: ") + missing));
        Topology::sweepAbandoned(QStringLiteral("qr"));
        m_topo = std::make_unique<Topology>(QStringLiteral("qr"));
        QVERIFY(m_topo->up());
        m_helper = std::make_unique<Helper>(*m_topo);
        QVERIFY(m_helper->start());
        m_clean = m_topo->snapshot();
        QVERIFY(!m_clean.contains(QStringLiteral("veldra")));
    }

    void init() {
        m_plugin = std::make_unique<TunneldPlugin>(m_helper->socketPath());
        m_events.clear();
        m_sub = m_plugin->statusEvents().listen([this](const QString &s) { m_events.append(s); });
        try {
            test::await(m_plugin->initialize());
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QTRY_VERIFY(!m_events.isEmpty()); // subscribed
    }

    void cleanup() {
        // Whatever a failed case left: the next one starts from a clean machine.
        if (m_plugin && m_helper->pid()) try {
                test::await(m_plugin->disconnect());
            } catch (...) {
            }
        m_sub.cancel();
        m_plugin.reset();
    }

    void cleanupTestCase() {
        if (m_helper) m_helper->stop();
        m_helper.reset();
        if (m_topo) m_topo->down();
        m_topo.reset();
    }

    void fullTunnel() {
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kDirect4);
        connectAndWait(QStringLiteral("full"));
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("connected"));
        QVERIFY(m_helper->query().out.toUpper().contains(QStringLiteral("RUNNING")));

        const QVariantMap before = stats();
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kExit4);
        QCOMPARE(m_topo->fetch(kPublic6), QStringLiteral("inet-web sees 2001:db8:5::2"));
        QCOMPARE(m_topo->fetch(kTunnelWeb), QStringLiteral("tunnel-web sees 10.66.66.2"));
        const QVariantMap after = stats();
        QVERIFY(after.value(QStringLiteral("rxBytes")).toLongLong() >
                before.value(QStringLiteral("rxBytes")).toLongLong());
        QVERIFY(after.value(QStringLiteral("txBytes")).toLongLong() >
                before.value(QStringLiteral("txBytes")).toLongLong());
        QVERIFY(m_topo->resolvConf().contains(QStringLiteral("nameserver 10.66.66.1")));

        disconnectAndCheckClean();
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kDirect4);
        const QString q = m_helper->query().out;
        QVERIFY2(q.contains(QStringLiteral("STOPPED")) && !q.contains(QStringLiteral("RUNNING")),
                 qPrintable(q));
    }

    void splitTunnel() {
        connectAndWait(QStringLiteral("split"));
        // 192.0.2.80/32 is listed, the IPv6 public address is not.
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kExit4);
        QCOMPARE(m_topo->fetch(kPublic6), QStringLiteral("inet-web sees 2001:db8:c::2"));
        QCOMPARE(m_topo->fetch(kTunnelWeb), QStringLiteral("tunnel-web sees 10.66.66.2"));
        // The split routes live in the helper's table; the main table is untouched.
        const QString main = m_topo->inClient({QStringLiteral("ip"), QStringLiteral("route")}).out;
        QVERIFY2(!main.contains(QStringLiteral("veldra")), qPrintable(main));
        const QString rules = m_topo->inClient({QStringLiteral("ip"), QStringLiteral("rule")}).out;
        QVERIFY2(!rules.contains(QStringLiteral("suppress_prefixlength")), qPrintable(rules));
        disconnectAndCheckClean();
    }

    // Desktops with strict reverse-path filtering drop the tunnel's replies
    // unless the helper carries the fwmark over conntrack (nft table).
    void fullTunnelUnderStrictReversePathFilter() {
        const auto rpFilter = [this](const QString &v) {
            return m_topo
                       ->inClient({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                                   QStringLiteral("net.ipv4.conf.all.rp_filter=") + v,
                                   QStringLiteral("net.ipv4.conf.c0.rp_filter=") + v})
                       .exitCode == 0;
        };
        QVERIFY(rpFilter(QStringLiteral("1")));
        connectAndWait(QStringLiteral("full"));
        const bool tunnelled = m_topo->fetch(kRoutingPublic4) == kExit4;
        const QString nft =
            m_topo->inClient({QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("tables")}).out;
        disconnectAndCheckClean();
        QVERIFY(rpFilter(QStringLiteral("0")));
        QVERIFY(tunnelled);
        QVERIFY2(nft.contains(QStringLiteral("inet veldra")), qPrintable(nft));
    }

    // Refused as a whole, before anything on the machine changes.
    void refusedConfigurations_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("PostUp") << "MTU = 1420"
                                << "MTU = 1420\nPostUp = touch /tmp/quelta-pwned"
                                << "PostUp";
        QTest::newRow("PreDown") << "MTU = 1420"
                                 << "MTU = 1420\nPreDown = id"
                                 << "PreDown";
        QTest::newRow("SaveConfig") << "MTU = 1420"
                                    << "MTU = 1420\nSaveConfig = true"
                                    << "SaveConfig";
        QTest::newRow("Table") << "MTU = 1420"
                               << "MTU = 1420\nTable = 1234"
                               << "Table";
        QTest::newRow("FwMark") << "MTU = 1420"
                                << "MTU = 1420\nFwMark = 1"
                                << "FwMark";
        QTest::newRow("unknown key") << "MTU = 1420"
                                     << "MTU = 1420\nMystery = 1"
                                     << "unknown key";
        QTest::newRow("malformed address") << "10.66.66.2/32"
                                           << "10.66.66.*"
                                           << "Address";
        QTest::newRow("malformed endpoint") << "203.0.113.2:51820"
                                            << "203.0.113.2:99999"
                                            << "Endpoint";
        QTest::newRow("UAPI injection through CR") << "MTU = 1420"
                                                   << "MTU = 1420\rlisten_port=1"
                                                   << "control character";
        QTest::newRow("oversized") << "MTU = 1420"
                                   << QStringLiteral("MTU = 1420\n# ") + QString(20000, QLatin1Char('a'))
                                   << "too large";
    }
    void refusedConfigurations() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, fragment);
        const QString text = m_topo->config(QStringLiteral("full")).replace(from, to);
        try {
            test::await(m_plugin->connect(text));
            QFAIL("refused configuration was accepted");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid_config"));
            QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
        }
        QCOMPARE(m_topo->snapshot(), m_clean);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/quelta-pwned")));
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("disconnected"));
    }

    void refusalLeavesARunningTunnelAlone() {
        connectAndWait(QStringLiteral("full"));
        const QString text = m_topo->config(QStringLiteral("full")) + QStringLiteral("\nPostUp = id\n");
        QVERIFY_THROWS_EXCEPTION(PluginException, test::await(m_plugin->connect(text)));
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("connected"));
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kExit4);
        disconnectAndCheckClean();
    }

    // The tunnel dies under a full tunnel (wireguard-go killed, or the
    // interface deleted behind the helper's back): the drop is reported as
    // "disconnected" (with "blocking" in the status reply), nothing goes out
    // in clear, and the block lasts until the client's next connect replaces
    // it or its disconnect lifts it.
    void tunnelDrops_data() {
        QTest::addColumn<bool>("killProcess");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("wireguard-go killed, client reconnects") << true << true;
        QTest::newRow("interface deleted, client disconnects") << false << false;
    }
    void tunnelDrops() {
        QFETCH(bool, killProcess);
        QFETCH(bool, reconnect);
        connectAndWait(QStringLiteral("full"));
        const qint64 wgPid = m_helper->wireguardGoPid();
        QVERIFY(wgPid > 0);
        m_events.clear();
        if (killProcess)
            QVERIFY(::kill(static_cast<pid_t>(wgPid), SIGKILL) == 0);
        else
            QCOMPARE(
                run(QStringLiteral("ip"), {QStringLiteral("-n"), m_topo->client(), QStringLiteral("link"),
                                           QStringLiteral("del"), QStringLiteral("veldra")})
                    .exitCode,
                0);
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QStringLiteral("disconnected")), 5000);
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("disconnected"));
        QVERIFY(m_helper->query().out.contains(QStringLiteral("STOPPED")));
        const Run leak = m_topo->inClient({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-m"),
                                           QStringLiteral("2"), kRoutingPublic4});
        QVERIFY2(leak.exitCode != 0 && !leak.out.contains(QStringLiteral("sees")), qPrintable(leak.out));

        if (reconnect) {
            connectAndWait(QStringLiteral("full"));
            QCOMPARE(m_topo->fetch(kRoutingPublic4), kExit4);
        }
        disconnectAndCheckClean();
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kDirect4);
    }

    // Someone else removes the tunnel's routing: the kernel announces it and
    // the helper reports the drop at once (no poll looks at routes); a full
    // tunnel's block then has its own routing back, also after a second
    // removal.
    void routingRemovedBySomeoneElse_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("removal");
        QTest::newRow("split tunnel's rule deleted")
            << "split"
            << QStringList{QStringLiteral("ip"), QStringLiteral("rule"), QStringLiteral("del"),
                           QStringLiteral("priority"), QStringLiteral("31001")};
        QTest::newRow("full tunnel's table flushed")
            << "full"
            << QStringList{QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("flush"),
                           QStringLiteral("table"), QStringLiteral("51820")};
    }
    void routingRemovedBySomeoneElse() {
        QFETCH(QString, kind);
        QFETCH(QStringList, removal);
        connectAndWait(kind);
        m_events.clear();
        QCOMPARE(m_topo->inClient(removal).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QStringLiteral("disconnected")), 3000);
        const auto table = [this] {
            return m_topo
                ->inClient({QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("route"),
                            QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("51820")})
                .out;
        };
        if (kind == QLatin1String("full")) {
            QTRY_VERIFY_WITH_TIMEOUT(table().contains(QStringLiteral("unreachable default")), 3000);
            QCOMPARE(m_topo->inClient(removal).exitCode, 0);
            QTRY_VERIFY_WITH_TIMEOUT(table().contains(QStringLiteral("unreachable default")), 3000);
            QVERIFY(m_topo->fetch(kRoutingPublic4).isEmpty()); // blocked, not direct
            disconnectAndCheckClean();
        } else {
            // A split tunnel's drop removes it: nothing is left to disconnect.
            QCOMPARE(test::await(m_plugin->status()), QStringLiteral("disconnected"));
            QCOMPARE(m_topo->snapshot(), m_clean);
        }
    }

    // The helper dies without cleaning up while a full tunnel is wanted: its
    // next start keeps the block (nothing in clear), a disconnect lifts it.
    void crashedHelperKeepsTheBlockUntilDisconnect() {
        connectAndWait(QStringLiteral("full"));
        m_sub.cancel();
        m_plugin.reset();
        m_helper->stop(true);
        QVERIFY(m_topo->snapshot() != m_clean); // rules, firewall and DNS were left behind
        QVERIFY(m_helper->start());
        QVERIFY(m_topo->fetch(kRoutingPublic4).isEmpty());
        init();
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("disconnected"));
        disconnectAndCheckClean();
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kDirect4);
    }

    // A machine whose resolv.conf is generated by resolvconf (openresolv):
    // the helper picks that mode from the file itself, the tunnel's record is
    // the only one in the file while the full tunnel is up (a LAN resolver
    // listed beside it would get queries in clear), and the disconnect leaves
    // the file as the LAN's record made it. resolvconf runs with a private
    // configuration (bind-mounted in the helper's own mount namespace), its
    // state, its resolv.conf and that file's backup all in a temporary
    // directory: nothing of the machine's own resolver is touched.
    void dnsThroughResolvconf() {
        if (!QFileInfo::exists(QStringLiteral("/sbin/resolvconf")) ||
            !QFileInfo::exists(QStringLiteral("/etc/resolvconf.conf")))
            QSKIP("resolvconf (openresolv) is not installed");
        QTemporaryDir dir(QStringLiteral("/tmp/quelta-resolvconf-XXXXXX"));
        const QString conf = dir.filePath(QStringLiteral("resolvconf.conf"));
        const QString resolv = dir.filePath(QStringLiteral("resolv.conf"));
        {
            QFile f(conf);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("resolv_conf=" + QFile::encodeName(resolv) +
                    "\nstate_dir=" + QFile::encodeName(dir.filePath(QStringLiteral("state"))) + '\n');
        }
        const auto fileText = [&] {
            QFile f(resolv);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        const auto restore = qScopeGuard([&] {
            m_sub.cancel();
            m_plugin.reset();
            m_helper->start();
            init();
        });
        const QString privateConf = QStringLiteral("mount --bind \"$0\" /etc/resolvconf.conf && ");
        // The LAN's record, as the DHCP client adds it; resolvconf generates the file.
        const Run lan = m_topo->inClient(
            {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
             QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
             privateConf + QStringLiteral("printf 'nameserver 198.51.100.1\\n' | resolvconf -a c0"), conf});
        QVERIFY2(lan.exitCode == 0, qPrintable(lan.err));
        const QString generated = fileText();
        QVERIFY2(generated.startsWith(QStringLiteral("# Generated by resolvconf")) &&
                     generated.contains(QStringLiteral("nameserver 198.51.100.1")),
                 qPrintable(generated));

        m_sub.cancel();
        m_plugin.reset();
        QVERIFY(m_helper->start(
            {QStringLiteral("--dns"), QStringLiteral("auto"), QStringLiteral("--resolv-conf"), resolv},
            {QStringLiteral("sh"), QStringLiteral("-c"), privateConf + QStringLiteral("exec \"$@\""), conf}));
        init();
        connectAndWait(QStringLiteral("full"));
        const QString during = fileText();
        QVERIFY2(during.contains(QStringLiteral("nameserver 10.66.66.1")) &&
                     !during.contains(QStringLiteral("198.51.100.1")),
                 qPrintable(during));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("state/interfaces/lo.veldra"))));
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kExit4);

        disconnectAndCheckClean();
        QCOMPARE(fileText(), generated);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("state/interfaces/lo.veldra"))));
    }

    // The helper starts no program but wireguard-go: not on a connect, not on
    // a replacing connect, not in its polls while the tunnel is up, not on a
    // disconnect. In its own mount namespace `ip`, `wg` and `nft` are a
    // tripwire that writes down its call and fails, and its PATH leads
    // nowhere.
    void noProgramButWireguardGo() {
        QTemporaryDir dir(QStringLiteral("/tmp/quelta-tripwire-XXXXXX"));
        const QString tripwire = dir.filePath(QStringLiteral("tripwire"));
        const QString calls = dir.filePath(QStringLiteral("calls"));
        {
            QFile f(tripwire);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\necho \"$0 $*\" >> '" + QFile::encodeName(calls) + "'\nexit 1\n");
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                             QFileDevice::ExeOther);
        }
        QStringList hidden;
        for (const char *tool : {"ip", "wg", "nft"})
            for (const char *d : {"/usr/bin/", "/usr/sbin/"})
                if (QFileInfo(QString::fromLatin1(d) + QLatin1String(tool)).isFile() &&
                    !QFileInfo(QString::fromLatin1(d) + QLatin1String(tool)).isSymLink())
                    hidden.append(QString::fromLatin1(d) + QLatin1String(tool));
        QVERIFY(hidden.size() >= 2);
        const auto restore = qScopeGuard([&] {
            m_sub.cancel();
            m_plugin.reset();
            m_helper->start();
            init();
        });
        m_sub.cancel();
        m_plugin.reset();
        QVERIFY(
            m_helper->start({}, {QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("for t in %1; do mount --bind \"$0\" \"$t\" || exit 1; done; "
                                                "PATH=/nonexistent exec \"$@\"")
                                     .arg(hidden.join(QLatin1Char(' '))),
                                 tripwire}));
        init();
        connectAndWait(QStringLiteral("full"));
        QCOMPARE(m_topo->fetch(kRoutingPublic4), kExit4);
        // A replacing connect reconfigures the running tunnel in place.
        connectAndWait(QStringLiteral("split"));
        QCOMPARE(m_topo->fetch(kTunnelWeb), QStringLiteral("tunnel-web sees 10.66.66.2"));
        QVERIFY(stats().value(QStringLiteral("rxBytes")).toLongLong() > 0);
        QTest::qWait(2500); // a few of the connected tunnel's polls
        disconnectAndCheckClean();
        QFile log(calls);
        QVERIFY2(!log.exists(), log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "");
    }

    void helperGone() {
        m_helper->stop();
        const Run q = m_helper->query();
        QCOMPARE(q.exitCode, 0);
        QVERIFY(q.out.contains(QStringLiteral("STOPPED")));
        try {
            test::await(m_plugin->connect(m_topo->config(QStringLiteral("full"))), 5000);
            QFAIL("connect succeeded without a helper");
        } catch (const PluginException &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
        }
        QVERIFY(m_helper->start());
    }

private:
    QVariantMap stats() {
        QVariantMap args;
        args.insert(QStringLiteral("tunnelName"), QStringLiteral("veldra"));
        return test::await(m_plugin->invoke(QStringLiteral("getTunnelStats"), args)).toMap();
    }

    void connectAndWait(const QString &kind) {
        m_events.clear();
        test::await(m_plugin->connect(m_topo->config(kind)));
        QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QStringLiteral("connected")), 15000);
    }

    void disconnectAndCheckClean() {
        m_events.clear();
        test::await(m_plugin->disconnect());
        QCOMPARE(test::await(m_plugin->status()), QStringLiteral("disconnected"));
        QTRY_VERIFY(m_events.contains(QStringLiteral("disconnected")));
        QCOMPARE(m_topo->snapshot(), m_clean);
    }

    std::unique_ptr<Topology> m_topo;
    std::unique_ptr<Helper> m_helper;
    std::unique_ptr<TunneldPlugin> m_plugin;
    Subscription m_sub;
    QStringList m_events;
    QString m_clean;
};

QTEST_GUILESS_MAIN(TunnelE2eRoutingTest)
#include "tunnel_e2e_routing_test.moc"
