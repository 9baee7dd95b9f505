// Log-out from the invited dashboard while its tunnel is up, against the
// development back end (its fault rules slow the configuration or the
// log-out answer down) and a scripted tunnel plug-in: the log-out's own
// disconnect reaches the dashboard as a status event, and the window may come
// back meanwhile; neither may bring the tunnel up again. At the login page the
// tunnel is down, and it stays down once every late answer has arrived.
#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "dashboard/dashboard_top_bar.h"
#include "harness/devserver_process.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"

#include <QtTest>

class InvitedLogoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTunnelPlugin> plugin;
    std::unique_ptr<ScopedDurations> durations;
    QPointer<InvitedDashboard> d;

    void fault(const QString &path, const QByteArray &method, int delayMs) {
        const auto r = server->control("POST", QStringLiteral("faults"),
                                       QJsonObject{{"path", path},
                                                   {"method", QString::fromLatin1(method)},
                                                   {"delay_ms", delayMs},
                                                   {"count", -1}});
        QVERIFY2(r.status >= 200 && r.status < 300, r.body.constData());
    }

private slots:
    void initTestCase() {
        server = std::make_unique<DevServerProcess>();
        QString error;
        if (!server->start(&error)) QSKIP(qPrintable(QStringLiteral("quelta-devserver: ") + error));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        durations = std::make_unique<ScopedDurations>(Durations::scaled(20));
        QCOMPARE(server->control("POST", QStringLiteral("reset")).status / 100, 2);
        tp = std::make_unique<TestPlatform>();
        tp->settings->apiBaseUrl = server->baseUrl();
        tp->settings->connectivityCheckUrl = server->baseUrl() + QStringLiteral("/generate_204");
        tp->settings->captivePortalUrl = server->baseUrl() + QStringLiteral("/hotspot-detect.html");
        tp->settings->ipEchoUrl = server->baseUrl() + QStringLiteral("/ip?format=json");
        tp->install();
        const DevServerProcess::Session session =
            server->login(QStringLiteral("invited"), QStringLiteral("invited-pass"));
        QVERIFY(!session.access.isEmpty());
        tp->secrets->values.insert(QStringLiteral("auth_token"), session.access);
        tp->secrets->values.insert(QStringLiteral("refresh_token"), session.refresh);
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        AppLogService::resetForTests();
        SignOut::resetForTests();
        InvitedDashboardFlows::resetForTests();
        AppLifecycle::instance().setForeground(true);
        InvitedDashboard::openTopMenuHook() = [](QWidget *) {};
    }
    void cleanup() {
        delete d;
        test::spin(50);
        plugin->endPendingSteps();
        test::spin(50);
        InvitedDashboardFlows::hooks() = {};
        InvitedDashboard::openTopMenuHook() = {};
        QCOMPARE(server->control("DELETE", QStringLiteral("faults")).status / 100, 2);
        plugin.reset();
        tp.reset();
        durations.reset();
    }

    // `upAtStart`: the tunnel was up before the dashboard opened (no
    // configuration fetched yet); otherwise the dashboard's own automatic
    // connect brought it up (the configuration is kept). `windowReturns`:
    // the window comes back while the log-out runs.
    void tunnelStaysDownAfterLogout_data() {
        QTest::addColumn<bool>("upAtStart");
        QTest::addColumn<int>("confDelayMs");
        QTest::addColumn<int>("logoutDelayMs");
        QTest::addColumn<bool>("windowReturns");
        QTest::newRow("up before, configuration fast, log-out answer slow") << true << 0 << 1200 << false;
        QTest::newRow("up before, configuration slow, log-out answer fast") << true << 1500 << 0 << false;
        QTest::newRow("connected here, log-out answer slow") << false << 0 << 1200 << false;
        QTest::newRow("window returns during the log-out") << true << 0 << 1200 << true;
    }
    void tunnelStaysDownAfterLogout() {
        QFETCH(bool, upAtStart);
        QFETCH(int, confDelayMs);
        QFETCH(int, logoutDelayMs);
        QFETCH(bool, windowReturns);
        if (upAtStart) plugin->setStatus(QStringLiteral("connected"), false);

        // What the login page finds when it replaces the dashboard.
        std::optional<QString> statusAtLogin;
        int connectsAtLogin = -1;
        InvitedDashboardFlows::hooks().goToLogin = [&] {
            statusAtLogin = plugin->statusText;
            connectsAtLogin = plugin->count("connect");
            if (d) d->deleteLater();
        };

        d = new InvitedDashboard;
        d->resize(1000, 760);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTRY_VERIFY_WITH_TIMEOUT(d->flows()->_connected && !d->flows()->_busy(), 10000);
        const int connectsBefore = plugin->count("connect");
        QCOMPARE(connectsBefore, upAtStart ? 0 : 1);

        if (confDelayMs) fault(QStringLiteral("/api/quelta/invited/conf/"), "GET", confDelayMs);
        if (logoutDelayMs) fault(QStringLiteral("/api/logout/"), "POST", logoutDelayMs);
        BusyButton *logout = d->topBar()->logoutButton();
        QVERIFY(logout->isVisible() && logout->isEnabled());
        QTest::mouseClick(logout, Qt::LeftButton, {}, logout->rect().center());
        if (windowReturns) {
            QTRY_COMPARE(plugin->count("disconnect"), 1);
            AppLifecycle::instance().setForeground(false);
            AppLifecycle::instance().setForeground(true);
        }

        QTRY_VERIFY_WITH_TIMEOUT(statusAtLogin.has_value(), 15000);
        QCOMPARE(*statusAtLogin, QStringLiteral("disconnected"));
        QCOMPARE(connectsAtLogin, connectsBefore);
        QCOMPARE(plugin->count("disconnect"), 1);
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("auth_token")));

        // Every late answer has arrived: still down, nothing connected since.
        test::spin(confDelayMs + 600);
        QCOMPARE(plugin->statusText, QStringLiteral("disconnected"));
        QCOMPARE(plugin->count("connect"), connectsBefore);
        QCOMPARE(SignOut::tunnelWorkInFlight(), 0);
    }
};

QTEST_MAIN(InvitedLogoutTest)
#include "invited_logout_test.moc"
