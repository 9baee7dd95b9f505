// The client on the desktop's session bus, driven from outside the process
// with gdbus, as a script or a panel applet would: one instance per user (a
// second start shows the first one's window and ends; a crashed client's lock
// is taken over), and the control interface: its state as the tunnel moves,
// connect and disconnect handed to the dashboard on screen, refused while
// nobody is signed in.
#include "app/desktop_bus.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "system/desktop_control.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
struct BusRun {
    int exitCode = -1;
    QString out;
};

BusRun gdbus(const QStringList &args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("gdbus"),
            QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                        DesktopBus::kService, QStringLiteral("--object-path"), DesktopBus::kPath} +
                args);
    // The event loop runs meanwhile: the object called may live in this process.
    QDeadlineTimer deadline(15000);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    if (p.state() != QProcess::NotRunning) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAll()).trimmed()};
}

BusRun method(const QString &name) {
    return gdbus({QStringLiteral("--method"), DesktopBus::kInterface + QLatin1Char('.') + name});
}

QString busProperty(const QString &name) {
    const BusRun r = gdbus({QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                            DesktopBus::kInterface, name});
    // (<'connected'>,)
    static const QRegularExpression re(QStringLiteral("<'([^']*)'>"));
    return r.exitCode == 0 ? re.match(r.out).captured(1) : QStringLiteral("error: ") + r.out;
}

bool nameOwned() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(DesktopBus::kService).value();
}
} // namespace

class StateWatcher : public QObject {
    Q_OBJECT
public:
    QStringList seen;
public slots:
    void onState(const QString &state) { seen.append(state); }
};

class DesktopBusTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTunnelPlugin> plugin;

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            QSKIP("gdbus is not installed (scripts/install-deps)");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the tests run on a private session bus");
    }

    // The real client, twice, then after a crash.
    void oneClientPerUser() {
        const QString program = qEnvironmentVariable("QUELTA_BINARY_DIR") + QStringLiteral("/src/quelta");
        if (!QFileInfo(program).isExecutable()) QSKIP("the client was not built");
        QVERIFY(!nameOwned());
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Every address the client may reach is a closed port on loopback: it
        // stays on its first screens and sends nothing anywhere else.
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/config/quelta")));
        QFile ini(home.path() + QStringLiteral("/config/quelta/settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[General]\napi_base_url=http://127.0.0.1:9\nweb_site_url=http://127.0.0.1:9\n"
            "connectivity_check_url=http://127.0.0.1:9/generate_204\n"
            "captive_portal_url=http://127.0.0.1:9/hotspot-detect.html\nip_echo_url=http://127.0.0.1:9/ip/\n"
            "latency_host=127.0.0.1\nlatency_port=9\ndns_resolver=127.0.0.1\n");
        ini.close();
        auto start = [&] {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(env);
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(program, {});
            return p;
        };
        auto first = start();
        QVERIFY(first->waitForStarted(10000));
        // A first start on a busy machine can take a while.
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned() || first->state() != QProcess::Running, 60000);
        QVERIFY2(nameOwned(), qPrintable(QStringLiteral("status %1: ").arg(first->exitCode()) +
                                         QString::fromUtf8(first->readAll())));

        // A second start: the first one's window comes to the front, the
        // second ends at once and leaves the first alone.
        auto second = start();
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(second->readAll().contains("already running"), "the second start says what happened");
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(method(QStringLiteral("ShowWindow")).exitCode, 0);
        QCOMPARE(busProperty(QStringLiteral("State")), QStringLiteral("signed-out"));

        // A client that crashed leaves its lock behind; the next start takes
        // it over instead of waiting for an answer that never comes.
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!nameOwned(), 10000);
        auto third = start();
        QVERIFY(third->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(nameOwned() || third->state() != QProcess::Running, 60000);
        QVERIFY2(nameOwned(), qPrintable(QStringLiteral("status %1: ").arg(third->exitCode()) +
                                         QString::fromUtf8(third->readAll())));
        QCOMPARE(third->state(), QProcess::Running);
        third->terminate();
        if (!third->waitForFinished(10000)) third->kill();
    }

    // In this process: the control interface on the bus, driven by gdbus.
    void stateFollowsTheTunnel() {
        tp = std::make_unique<TestPlatform>();
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        DesktopControl::instance().resetForTests();
        VpnTransition::resetForTests();
        DesktopControl::instance().start();
        DesktopBus bus([] {});
        QVERIFY(bus.publish());
        const auto unpublish = qScopeGuard([] {
            QDBusConnection::sessionBus().unregisterService(DesktopBus::kService);
            QDBusConnection::sessionBus().unregisterObject(DesktopBus::kPath);
        });

        // Changes reach another bus client as signals.
        StateWatcher watcher;
        QDBusConnection other =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        const auto closeOther =
            qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other")); });
        QVERIFY(other.connect(DesktopBus::kService, DesktopBus::kPath, DesktopBus::kInterface,
                              QStringLiteral("StateChanged"), &watcher, SLOT(onState(QString))));

        // Nobody signed in: nothing to connect.
        QCOMPARE(busProperty(QStringLiteral("State")), QStringLiteral("signed-out"));
        const BusRun refused = method(QStringLiteral("Connect"));
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.out.contains(QStringLiteral("net.quelta.Quelta1.Error.SignedOut")),
                 qPrintable(refused.out));

        // A dashboard on screen hands in its own acts.
        int connects = 0, disconnects = 0;
        auto dashboard = std::make_unique<QObject>();
        DesktopControl::instance().setPlan(dashboard.get(), {[&] { ++connects; }, [&] { ++disconnects; }});
        QTRY_COMPARE(busProperty(QStringLiteral("State")), QStringLiteral("disconnected"));
        QCOMPARE(method(QStringLiteral("Disconnect")).exitCode, 0);
        QCOMPARE(disconnects, 0); // nothing to take down
        QCOMPARE(method(QStringLiteral("Connect")).exitCode, 0);
        QCOMPARE(connects, 1);

        // The tunnel moves: the state follows, with the server once up.
        plugin->setStatus(QStringLiteral("connecting"));
        QTRY_COMPARE(busProperty(QStringLiteral("State")), QStringLiteral("connecting"));
        QCOMPARE(method(QStringLiteral("Connect")).exitCode, 0);
        QCOMPARE(connects, 1); // asked again while it comes up: nothing more
        // The tunnel service's own connect: the tunnel reports up before the
        // connect has saved the session.
        test::await(VeldraVpnService::connect(
            QStringLiteral(
                "[Interface]\nPrivateKey = UFJJVkFURS1LRVktVkFMVUU=\nAddress = 10.66.66.2/32\n"
                "[Peer]\nPublicKey = cHVibGlj\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.2:51820\n"),
            QStringLiteral("ES"), 7));
        QTRY_COMPARE(busProperty(QStringLiteral("State")), QStringLiteral("connected"));
        QTRY_COMPARE(busProperty(QStringLiteral("Server")), QStringLiteral("203.0.113.2:51820"));
        QCOMPARE(busProperty(QStringLiteral("Target")), QStringLiteral("ES"));
        QCOMPARE(method(QStringLiteral("Disconnect")).exitCode, 0);
        QCOMPARE(disconnects, 1);

        // The tunnel drops under the kill switch.
        plugin->setBlocking(true);
        plugin->setStatus(QStringLiteral("disconnected"));
        QTRY_COMPARE(busProperty(QStringLiteral("State")), QStringLiteral("blocked"));
        QCOMPARE(busProperty(QStringLiteral("Server")), QString());
        plugin->setBlocking(false);
        QTRY_COMPARE(busProperty(QStringLiteral("State")), QStringLiteral("disconnected"));

        // Signed out: the dashboard goes, and with it the acts.
        dashboard.reset();
        QTRY_COMPARE(busProperty(QStringLiteral("State")), QStringLiteral("signed-out"));
        QVERIFY(method(QStringLiteral("Disconnect")).exitCode != 0);
        QCOMPARE(disconnects, 1);
        // Every state on the way was announced, in order (the connect may
        // pass through more of them).
        QTRY_COMPARE(watcher.seen.value(watcher.seen.size() - 1), QStringLiteral("signed-out"));
        qsizetype at = 0;
        for (const char *state :
             {"disconnected", "connecting", "connected", "blocked", "disconnected", "signed-out"}) {
            at = watcher.seen.indexOf(QString::fromLatin1(state), at);
            QVERIFY2(at >= 0, qPrintable(watcher.seen.join(QStringLiteral(", "))));
            ++at;
        }
        DesktopControl::instance().resetForTests();
        VeldraVpnService::resetForTests();
        plugin.reset();
        tp.reset();
    }
};

QTEST_MAIN(DesktopBusTest)
#include "desktop_bus_test.moc"
