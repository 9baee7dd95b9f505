// The dev server registers every issued configuration on a real WireGuard
// exit, and a client namespace brings a tunnel up with it. Runs as root only,
// entirely inside two network namespaces that the test creates and removes.
#include "harness/devserver_process.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
// A code of -1 means that the command did not finish or could not be started.
struct Cmd {
    int code = -1;
    QString out;
};

// Runs a program without a shell and returns its exit code with standard output and error merged
// and trimmed. The trimming lets a printed key be compared directly. argv must hold at least the
// program name.
Cmd run(const QStringList &argv, const QByteArray &input = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(argv.first(), argv.mid(1));
    if (!input.isEmpty()) p.write(input);
    // Programs such as wg pubkey read their input up to its end, so without this they would wait
    // until the time-out.
    p.closeWriteChannel();
    // On a time-out the process is killed and reaped, and the caller gets the default result with
    // code -1 and no text.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll()).trimmed()};
}

QHash<QString, QString> parseConf(const QString &text) {
    QHash<QString, QString> out;
    QString section;
    for (const auto &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Drops the first and last character: "[Interface]" has 11 characters, so the 9 from
        // position 1 give "Interface".
        if (line.startsWith(QLatin1Char('[')))
            section = line.mid(1, line.size() - 2);
        else if (line.contains(QLatin1Char('=')))
            out.insert(section + QLatin1Char('.') + line.section(QLatin1Char('='), 0, 0).trimmed(),
                       line.section(QLatin1Char('='), 1).trimmed());
    }
    return out;
}
} // namespace

// Builds a small network once: an exit namespace and a client namespace joined by a veth pair,
// with a WireGuard interface on the exit. Each test then starts its own dev server pointed at that
// exit and compares what the server issued with what wg reports there. The first test ends with no
// peers left on the exit, and the second adds a client interface and sends traffic through it.
class DevserverExitTest : public QObject {
    Q_OBJECT

    QString m_id = QString::number(::getpid() % 100000);
    // The process id in the names keeps concurrent runs apart. It is cut to at most five digits
    // because Linux limits interface names to 15 characters; "qdva" with five digits takes 9.
    QString m_exitNs = QStringLiteral("qdsx-") + m_id, m_cliNs = QStringLiteral("qdsc-") + m_id;
    QString m_exitIf = QStringLiteral("qdx") + m_id, m_cliIf = QStringLiteral("qdc") + m_id;
    QList<QProcess *> m_daemons;
    QTemporaryDir m_tmp;
    bool m_ready = false;

    // Runs a command inside a namespace and logs its output on failure, since the QVERIFY around
    // the call would show just the expression.
    bool ns(const QString &name, const QStringList &argv) {
        const auto r = run(QStringList{"ip", "netns", "exec", name} + argv);
        if (r.code != 0) qWarning("%s: %s", qPrintable(argv.join(' ')), qPrintable(r.out));
        return r.code == 0;
    }
    // Starts the user-space WireGuard daemon and polls for its control socket, up to 100 times 50
    // ms, or about 5 seconds. Network namespaces do not separate the file system, so the sockets
    // share one directory and the interface names must differ.
    bool startWireGuardGo(const QString &netns, const QString &iface) {
        auto *p = new QProcess(this);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The -f option keeps the daemon in the foreground, so it remains the process that
        // cleanupTestCase can terminate.
        p->start("ip", {"netns", "exec", netns, "wireguard-go", "-f", iface});
        // Stored before the wait, so that a daemon whose socket does not appear in time is still
        // stopped at the end.
        m_daemons.append(p);
        for (int i = 0; i < 100; ++i) {
            if (QFile::exists(QStringLiteral("/run/wireguard/%1.sock").arg(iface))) return true;
            QTest::qWait(50);
        }
        return false;
    }
    // Returns one "key address" line per peer. simplified turns wg's tab into a single space, the
    // form the tests build for comparison.
    QStringList peersOnExit() {
        QStringList out;
        const auto r = run({"ip", "netns", "exec", m_exitNs, "wg", "show", m_exitIf, "allowed-ips"});
        for (const auto &line : r.out.split('\n', Qt::SkipEmptyParts))
            out.append(line.simplified());
        return out;
    }
    // Endpoint is the exit's address on the veth link, which the client can reach before a tunnel
    // exists. The pool is the separate range used inside the tunnel.
    QJsonObject exitSettings() const {
        return QJsonObject{{"wireguard", QJsonObject{{"exit_interface", m_exitIf},
                                                     {"exit_netns", m_exitNs},
                                                     {"endpoint", "10.99.7.1:51820"},
                                                     {"client_pool", "10.77.0.0/24"}}}};
    }

private slots:
    // A skip here skips the whole test class, so a machine without root or the tools reports no
    // failures.
    void initTestCase() {
        if (::geteuid() != 0) QSKIP("needs root: it creates network namespaces and WireGuard interfaces");
        for (const char *tool : {"ip", "wg", "wireguard-go"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        // A new namespace starts with its loopback interface down.
        for (const auto &n : {m_exitNs, m_cliNs}) {
            QCOMPARE(run({"ip", "netns", "add", n}).code, 0);
            QCOMPARE(run({"ip", "-n", n, "link", "set", "lo", "up"}).code, 0);
        }
        // Both ends are created directly inside their namespaces, so no interface is left in the
        // host's own network.
        QCOMPARE(run({"ip", "link", "add", "qdva" + m_id, "netns", m_exitNs, "type", "veth", "peer", "name",
                      "qdvb" + m_id, "netns", m_cliNs})
                     .code,
                 0);
        QCOMPARE(run({"ip", "-n", m_exitNs, "addr", "add", "10.99.7.1/24", "dev", "qdva" + m_id}).code, 0);
        QCOMPARE(run({"ip", "-n", m_cliNs, "addr", "add", "10.99.7.2/24", "dev", "qdvb" + m_id}).code, 0);
        QCOMPARE(run({"ip", "-n", m_exitNs, "link", "set", "qdva" + m_id, "up"}).code, 0);
        QCOMPARE(run({"ip", "-n", m_cliNs, "link", "set", "qdvb" + m_id, "up"}).code, 0);

        // The interface has to exist before wg and ip can configure it below.
        QVERIFY(startWireGuardGo(m_exitNs, m_exitIf));
        const QString keyFile = m_tmp.filePath("exit.key");
        const auto key = run({"wg", "genkey"});
        // wg set takes a private key from a file, not as an argument. The file must be closed
        // before wg runs, or the key could still sit in QFile's buffer.
        QFile f(keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(key.out.toLatin1() + '\n');
        f.close();
        QVERIFY(ns(m_exitNs, {"wg", "set", m_exitIf, "listen-port", "51820", "private-key", keyFile}));
        QVERIFY(ns(m_exitNs, {"ip", "addr", "add", "10.77.0.1/24", "dev", m_exitIf}));
        QVERIFY(ns(m_exitNs, {"ip", "link", "set", m_exitIf, "up"}));
        m_ready = true;
    }

    void cleanupTestCase() {
        // The daemons go first, because a namespace lives on while a process is still inside it. A
        // daemon that ignores the request for 3 seconds is killed.
        for (auto *p : std::as_const(m_daemons)) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
        // The results are ignored, so a namespace that was not created does not disturb the
        // clean-up.
        for (const auto &n : {m_exitNs, m_cliNs})
            run({"ip", "netns", "del", n});
    }

    void issuedKeysAreRegisteredAndWithdrawn() {
        DevServerProcess server(exitSettings());
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const auto exitKey = run({"ip", "netns", "exec", m_exitNs, "wg", "show", m_exitIf, "public-key"}).out;

        const QString token = server.login("quelta", "quelta-pass").access;
        const auto conf = parseConf(
            server.get("/api/quelta/devices/15/clients/101/conf/", token).object().value("conf").toString());
        QCOMPARE(conf.value("Peer.PublicKey"), exitKey); // read from the exit at start-up
        QCOMPARE(conf.value("Peer.Endpoint"), QStringLiteral("10.99.7.1:51820"));
        // The configuration holds just the private key, so the public key is derived from it to
        // find the peer on the exit. The address is compared exactly as issued, prefix length
        // included.
        const QString pub = run({"wg", "pubkey"}, conf.value("Interface.PrivateKey").toLatin1() + '\n').out;
        QVERIFY(peersOnExit().contains(pub + " " + conf.value("Interface.Address")));

        // A newer Veldra configuration for the same installation replaces the old peer.
        const QString vtoken = server.login("veldra", "veldra-pass", "dev-1").access;
        QStringList veldraPubs;
        // Asks twice with the same device_id and keeps both public keys, so that the first can be
        // shown to be gone and the second present.
        for (int i = 0; i < 2; ++i) {
            const auto c = parseConf(server
                                         .send("POST", "/veldra/conf/",
                                               QJsonObject{{"country", "ES"}, {"device_id", "dev-1"}}, vtoken)
                                         .object()
                                         .value("conf")
                                         .toString());
            veldraPubs.append(run({"wg", "pubkey"}, c.value("Interface.PrivateKey").toLatin1() + '\n').out);
        }
        // The two peers are the Quelta client and the newest Veldra key; a third would mean that
        // the replaced one is still registered.
        QTRY_COMPARE_WITH_TIMEOUT(peersOnExit().size(), 2, 5000);
        QVERIFY(!peersOnExit().join('\n').contains(veldraPubs.first()));
        QVERIFY(peersOnExit().join('\n').contains(veldraPubs.last()));

        // Deleting the client withdraws its key; stopping the server withdraws the rest.
        QCOMPARE(server
                     .request("DELETE", "/api/quelta/devices/15/clients/101/", {},
                              {{"Authorization", "Bearer " + token.toLatin1()}})
                     .status,
                 204);
        // The Veldra peer is the one that remains.
        QTRY_COMPARE_WITH_TIMEOUT(peersOnExit().size(), 1, 5000);
        QCOMPARE(server.stop(), 0);
        // Read without polling: the server must have withdrawn its keys by the time its process
        // has ended.
        QCOMPARE(peersOnExit().size(), 0);
    }

    void issuedConfigurationBringsATunnelUp() {
        // The server has to stay alive until the end of the test, because stopping it withdraws
        // the key that the tunnel depends on.
        DevServerProcess server(exitSettings());
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const QString token = server.login("invited", "invited-pass").access;
        const auto conf =
            parseConf(server.get("/api/quelta/invited/conf/", token).object().value("conf").toString());
        QVERIFY(!conf.value("Interface.PrivateKey").isEmpty());

        // What the tunnel helper does with it, reduced to the keys wg understands.
        QVERIFY(startWireGuardGo(m_cliNs, m_cliIf));
        // wg setconf does not understand the Address key, so it is left out here and set with ip
        // below. The keepalive makes the client send packets on its own, which also starts the
        // handshake.
        const QString wgConf =
            QStringLiteral("[Interface]\nPrivateKey = %1\n\n[Peer]\nPublicKey = %2\n"
                           "AllowedIPs = 10.77.0.0/24\nEndpoint = %3\nPersistentKeepalive = 25\n")
                .arg(conf.value("Interface.PrivateKey"), conf.value("Peer.PublicKey"),
                     conf.value("Peer.Endpoint"));
        const QString file = m_tmp.filePath("client.conf");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(wgConf.toLatin1());
        f.close();
        QVERIFY(ns(m_cliNs, {"wg", "setconf", m_cliIf, file}));
        QVERIFY(ns(m_cliNs, {"ip", "addr", "add", conf.value("Interface.Address"), "dev", m_cliIf}));
        QVERIFY(ns(m_cliNs, {"ip", "link", "set", m_cliIf, "up"}));
        QVERIFY(ns(m_cliNs, {"ip", "route", "add", "10.77.0.0/24", "dev", m_cliIf}));
        // A TCP connect to a closed port of the exit's tunnel address is refused
        // only when the reset came back through the tunnel (else it times out).
        bool reached = false;
        // Up to ten attempts of at most 2 seconds give the handshake time to finish. bash reports
        // the refusal on standard error, which is found because run merges both streams.
        for (int i = 0; i < 10 && !reached; ++i)
            reached = run({"ip", "netns", "exec", m_cliNs, "timeout", "2", "bash", "-c",
                           "exec 3<>/dev/tcp/10.77.0.1/9"})
                          .out.contains(QLatin1String("refused"));
        QVERIFY2(reached, "the exit's tunnel address did not answer through the tunnel");
        const auto handshakes =
            run({"ip", "netns", "exec", m_exitNs, "wg", "show", m_exitIf, "latest-handshakes"}).out;
        // wg prints the key, a tab and the time of the last handshake, with 0 when there was none.
        // This confirms from the exit's side that the refusal came through the tunnel.
        QVERIFY(!handshakes.isEmpty() && !handshakes.endsWith(QLatin1String("\t0")));
    }
};

QTEST_GUILESS_MAIN(DevserverExitTest)
#include "devserver_exit_test.moc"
