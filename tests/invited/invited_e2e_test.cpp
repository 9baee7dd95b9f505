// The invited plan end to end with real tunnels: the dev server, a WireGuard
// exit with the inviting server's LAN behind it (192.168.77.0/24), the
// user's own LAN and quelta-tunneld, all in network namespaces
// (scripts/demo/env.sh + scripts/netns/lans.sh); the dashboard runs in the
// client's namespace. Needs root; skips otherwise.
//
// The binary runs itself inside the client's namespace twice: once with a
// user LAN of its own (192.168.50.0/24) and once with a user LAN that is the
// same network as the server's. The namespaces are named after this
// process's id, so parallel runs never meet.
#include "account/auth_service.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/http.h"
#include "invited/invited_service.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_home_section.h"
#include "support/await.h"
#include "support/client_e2e.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>

using e2e::env;

namespace {

QString runText(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// "NAME sees IP" from the echo service at `url`, or "" when it does not answer.
QString echo(const QString &url) {
    return runText(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("4"), url});
}

// Every route of every table and every rule, both families.
QString routingSnapshot() {
    return runText(QStringLiteral("ip"), {"route", "show", "table", "all"}) + "\n--\n" +
           runText(QStringLiteral("ip"), {"-6", "route", "show", "table", "all"}) + "\n--\n" +
           runText(QStringLiteral("ip"), {"rule"}) + "\n--\n" + runText(QStringLiteral("ip"), {"-6", "rule"});
}
} // namespace

class InvitedE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<e2e::ClientFixture> client;
    QPointer<InvitedDashboard> d;
    QString before;

    InvitedDashboardFlows *flows() const { return d->flows(); }
    InvitedHomeSection *home() const { return qobject_cast<InvitedHomeSection *>(d->section()); }
    bool overlap() const { return env("QUELTA_E2E_MODE") == QLatin1String("overlap"); }
    void click(QAbstractButton *b) {
        QVERIFY(b && b->isVisible() && b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    void signInAndOpen() {
        QVERIFY(test::await(AuthService::login(QStringLiteral("invited"), QStringLiteral("invited-pass"))));
        d = new InvitedDashboard;
        d->resize(1000, 760);
        d->show();
    }
    void waitConnected() {
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_connected && !flows()->_busy(), 40000);
        QVERIFY(QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid());
    }
    void disconnectAndCompare() {
        click(home()->mainButton());
        QTRY_VERIFY_WITH_TIMEOUT(!flows()->_connected && !flows()->_busy(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QNetworkInterface::interfaceFromName(QStringLiteral("veldra")).isValid(),
                                 10000);
        for (int i = 0; i < 100 && routingSnapshot() != before; ++i)
            QTest::qWait(100);
        const QString after = routingSnapshot();
        if (after != before) qInfo("before:\n%s\nafter:\n%s", qPrintable(before), qPrintable(after));
        QCOMPARE(after, before);
    }

private slots:
    void initTestCase() {
        if (!e2e::insideClientNamespace()) QSKIP("runs inside the client namespace only");
    }

    void init() {
        e2e::ClientFixture::Options options;
        options.dnsResolver = QStringLiteral("198.51.100.1");
        client = std::make_unique<e2e::ClientFixture>(options);
        InvitedDashboardFlows::resetForTests();
        InvitedDashboardFlows::hooks().goToLogin = [] {};
        InvitedDashboard::openTopMenuHook() = [](QWidget *) {};
        // A fresh veth gets its IPv6 link-local address (and its routes) a
        // moment after it comes up: take the clean snapshot once nothing is
        // tentative any more and two readings a second apart agree.
        QTRY_VERIFY_WITH_TIMEOUT(
            runText(QStringLiteral("ip"), {"-6", "addr", "show", "tentative"}).trimmed().isEmpty(), 10000);
        QString settled;
        for (int i = 0; i < 10 && (before = routingSnapshot()) != settled; ++i) {
            settled = before;
            QTest::qWait(1000);
        }
    }
    void cleanup() {
        client->disconnectTunnel();
        // No flow is left waiting on the network when the program ends: the
        // address asked for at the connect may still be on its way (through
        // a tunnel now gone: until its time-out).
        if (d) QTRY_VERIFY_WITH_TIMEOUT(!flows()->_fetchingAddress, 10000);
        delete d;
        client.reset();
        InvitedDashboardFlows::hooks() = {};
        InvitedDashboard::openTopMenuHook() = {};
    }

    // Sign in, automatic connect with the full tunnel, split on with the
    // real switch, disconnect: each step proven with real traffic.
    void fullThenSplitThenDisconnect() {
        if (overlap()) QSKIP("the separate-LAN topology only");
        const QString serverLan = QStringLiteral("http://192.168.77.10/");
        const QString ownLan = QStringLiteral("http://192.168.50.10/");
        QCOMPARE(echo(ownLan), QStringLiteral("client-lan sees 192.168.50.2"));
        QCOMPARE(echo(serverLan), QString()); // not reachable without the tunnel

        signInAndOpen();
        waitConnected(); // the automatic connect
        // Full tunnel: the echo sees the exit; the server's LAN answers through the tunnel.
        QTRY_COMPARE_WITH_TIMEOUT(home()->addressLabel()->text(), env("QUELTA_E2E_TUNNEL_IP"), 15000);
        QVERIFY(echo(serverLan).startsWith(QStringLiteral("server-lan sees 10.77.0.")));

        click(home()->splitSwitch());
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_busy(), 5000);
        waitConnected();
        QVERIFY(flows()->_splitTunnel);
        // Split: only the server's LAN and the tunnel's network go through it.
        QVERIFY(echo(serverLan).startsWith(QStringLiteral("server-lan sees 10.77.0.")));
        QCOMPARE(test::await(InvitedService::fetchPublicIp()).value_or(QString()),
                 env("QUELTA_E2E_DIRECT_IP"));
        QCOMPARE(echo(ownLan), QStringLiteral("client-lan sees 192.168.50.2"));
        QCOMPARE(home()->addressLabel()->text(), QStringLiteral("203.0.113.2")); // the server, not an echo
        QVERIFY(!home()->noticeLabel()->isVisible());
        const QString routes =
            runText(QStringLiteral("ip"), {"route", "show", "table", "all", "dev", "veldra"});
        QVERIFY2(routes.contains(QStringLiteral("192.168.77.0/24")), qPrintable(routes));

        disconnectAndCompare();
        QCOMPARE(echo(ownLan), QStringLiteral("client-lan sees 192.168.50.2"));
        QCOMPARE(echo(serverLan), QString());
    }

    // The server's LAN is the user's own network: only the server itself is
    // routed, the user's LAN keeps working, and the routes come back intact.
    void overlappingLanKeepsTheUsersLan() {
        if (!overlap()) QSKIP("the overlapping-LAN topology only");
        const QString serverHost = QStringLiteral("http://192.168.77.10/");
        const QString ownLan = QStringLiteral("http://192.168.77.20/");
        QCOMPARE(echo(ownLan), QStringLiteral("client-lan sees 192.168.77.2"));
        test::await(VeldraSettingsPrefs::setInvitedSplitTunnel(true));

        signInAndOpen();
        waitConnected();
        QVERIFY(flows()->_lanOverlap.has_value());
        QTRY_VERIFY(home()->noticeLabel()->isVisible());
        const QString routes =
            runText(QStringLiteral("ip"), {"route", "show", "table", "all", "dev", "veldra"});
        QVERIFY2(routes.contains(QStringLiteral("192.168.77.10")) &&
                     !routes.contains(QStringLiteral("192.168.77.0/24")),
                 qPrintable(routes));
        QVERIFY(echo(serverHost).startsWith(QStringLiteral("server-lan sees 10.77.0.")));
        QCOMPARE(echo(ownLan), QStringLiteral("client-lan sees 192.168.77.2"));
        QCOMPARE(test::await(InvitedService::fetchPublicIp()).value_or(QString()),
                 env("QUELTA_E2E_DIRECT_IP"));

        disconnectAndCompare();
        QCOMPARE(echo(ownLan), QStringLiteral("client-lan sees 192.168.77.2"));
    }
};

int main(int argc, char **argv) {
    if (e2e::insideClientNamespace()) return e2e::runCases<InvitedE2eTest, QApplication>(argc, argv);
    QCoreApplication app(argc, argv);
    if (!e2e::hasRoot("invited e2e")) return 0;
    const QString prefix = QStringLiteral("i%1").arg(::getpid() % 10000000);
    const QString state = QStringLiteral("/run/quelta-invited-e2e-") + prefix;
    e2e::DemoSystem demo(prefix, state);
    int rc = 0;
    for (const QString &mode : {QStringLiteral("separate"), QStringLiteral("overlap")}) {
        if (!demo.up() || !demo.addLans(mode)) return 1;
        rc = std::max(rc, demo.runInside(
                              argc, argv,
                              {QStringLiteral("QUELTA_E2E_MODE=") + mode,
                               QStringLiteral("QUELTA_E2E_API=http://192.0.2.10:8000"),
                               QStringLiteral("QUELTA_E2E_SOCKET=") + state + QStringLiteral("/tunneld.sock"),
                               QStringLiteral("QUELTA_E2E_TUNNEL_IP=203.0.113.2"),
                               QStringLiteral("QUELTA_E2E_DIRECT_IP=198.51.100.2")}));
        demo.down();
    }
    return rc;
}

#include "invited_e2e_test.moc"
