// The invited dashboard through its real widgets, against a scripted tunnel
// plug-in and a stub back end with shrunk durations: the automatic connect
// once per process, the split switch (reconnects only while connected, with
// the LAN route, narrowed when the LAN is the user's own), the window's
// return after a drop and after the user's own stop, the error state of a
// revoked invitation, the profile form, the password change that ends the
// session, and a dashboard closed while its configuration still loads.
#include "account/change_password_dialog.h"
#include "account/user_data_section.h"
#include "core/async.h"
#include "core/durations.h"
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_sidebar.h"
#include "i18n/i18n.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/invited_dashboard/invited_home_section.h"
#include "pages/invited_dashboard/invited_settings_section.h"
#include "pages/invited_dashboard/invited_user_data_section.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"
#include "widgets/no_internet_overlay.h"
#include "widgets/protection_block_notice.h"
#include "widgets/toggle_switch.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {
// The doubled backslashes leave \n as two characters, because this text is placed inside a JSON
// string and a raw line break there would be invalid. The JSON parser makes the real line breaks.
// The lower-case allowedips is a spelling the split rewrite must replace.
const QByteArray kInvitedDashboardConf =
    "[Interface]\\nPrivateKey = UFJJVkFURS1LRVktVkFMVUUtUEFERElOR1BBRERJTkc=\\n"
    "Address = 10.66.66.2/32\\n[Peer]\\nPublicKey = cHVibGljLWtleQ==\\n"
    "Endpoint = 203.0.113.2:51820\\nallowedips = 0.0.0.0/0, ::/0\\n";
const QByteArray kConfAnswer = "{\"conf\":\"" + kInvitedDashboardConf + "\",\"local_ip\":\"192.168.77.10\"}";

QString allowedIpsOf(const QString &conf) {
    for (const QString &line : conf.split('\n'))
        if (line.trimmed().section('=', 0, 0).trimmed().compare("allowedips", Qt::CaseInsensitive) == 0)
            return line.section('=', 1).trimmed();
    return {};
}
} // namespace

class InvitedDashboardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTunnelPlugin> plugin;
    std::unique_ptr<ScopedDurations> durations;
    // Becomes null when the dashboard is deleted, so a test may delete it early and cleanup can
    // still run its own delete.
    QPointer<InvitedDashboard> d;
    // Counts the calls of the goToLogin hook, which stands in for opening the login page.
    int logins = 0;
    // The address that the /ip/ stub reports. It is read at each request, so a test can change it
    // midway.
    QString echoIp;

    InvitedDashboardFlows *flows() const { return d->flows(); }
    // Null while another section is shown, which lets the tests use it as the check that the home
    // section is back.
    InvitedHomeSection *home() const { return qobject_cast<InvitedHomeSection *>(d->section()); }
    // Returns after the first internet probe, when the automatic connect may still be running.
    // Tests that need a settled tunnel wait for _connected or call waitIdle as well.
    void open() {
        d = new InvitedDashboard;
        d->resize(1000, 760);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTRY_VERIFY(flows()->_firstProbeDone);
    }
    // A mouse click on a hidden or disabled button would be lost without a word, so both are
    // checked first and the failure shows here instead of in a later wait.
    void click(QAbstractButton *b) {
        QVERIFY(b);
        QVERIFY(b->isVisible());
        QVERIFY(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    // The value of the enum is used as the button's index, so InvitedSection and the sidebar must
    // keep the same order.
    void select(InvitedSection s) { click(d->sidebar()->buttonAt(int(s))); }
    // Waits for both the tunnel change and the address look-up, since a look-up can still be
    // running once the tunnel has settled.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!flows()->_busy() && !flows()->_fetchingAddress, 10000); }
    // The configurations handed to the plug-in, in the order of the connect calls; last() is the
    // latest attempt, whether or not it succeeded.
    QStringList connectConfs() const {
        QStringList out;
        for (const auto &c : plugin->calls)
            if (c.op == QLatin1String("connect")) out << c.arg.toString();
        return out;
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        // The routes are declared once for the whole suite, while init sets the answers anew for
        // each test.
        for (const auto &[m, p] : QList<QPair<QByteArray, QString>>{{"GET", "/api/ping/"},
                                                                    {"GET", "/api/quelta/invited/conf/"},
                                                                    {"GET", "/api/auth/user/"},
                                                                    {"PATCH", "/api/auth/user/update/"},
                                                                    {"POST", "/api/user/change-password/"},
                                                                    {"POST", "/api/logout/"},
                                                                    {"GET", "/ip/"}})
            server->route(m, p);
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        durations = std::make_unique<ScopedDurations>(Durations::scaled(20));
        // Destroys the old platform first. The assignment alone would build the new one while the
        // old one still exists.
        tp.reset();
        tp = std::make_unique<TestPlatform>();
        server->reset();
        // All four addresses lead to the local server, so the probes and the address look-up do
        // not depend on a real network.
        tp->settings->apiBaseUrl = server->baseUrl();
        tp->settings->connectivityCheckUrl = server->baseUrl() + QStringLiteral("/api/ping/");
        tp->settings->captivePortalUrl = server->baseUrl() + QStringLiteral("/api/ping/");
        tp->settings->ipEchoUrl = server->baseUrl() + QStringLiteral("/ip/");
        tp->install();
        // The dashboard starts as a signed-in user. The log-out tests check that this token is
        // gone afterwards.
        tp->secrets->values.insert(QStringLiteral("auth_token"), QStringLiteral("tok"));
        tp->secrets->values.insert(QStringLiteral("refresh_token"), QStringLiteral("ref"));
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        VeldraVpnService::resetForTests();
        VpnTransition::resetForTests();
        AppLogService::resetForTests();
        // The automatic connect happens once per process, so without this reset the first test
        // would use it up and later ones would wait for a connect in vain.
        InvitedDashboardFlows::resetForTests();
        InvitedDashboardFlows::ownNetworksSource() = [] {
            return QList<OwnNetwork>{{QHostAddress(QStringLiteral("198.51.100.2")), 24}};
        };
        AppLifecycle::instance().setForeground(true);
        logins = 0;
        echoIp = QStringLiteral("198.51.100.2");
        server->on("GET", "/api/ping/", StubServer::Reply{204, ""});
        server->on("GET", "/api/quelta/invited/conf/", StubServer::Reply{200, kConfAnswer});
        // A function instead of a fixed reply, so that each request sees the current echoIp.
        server->on("GET", "/ip/", [this](const StubServer::Request &) {
            return StubServer::Reply{200, "{\"ip\":\"" + echoIp.toUtf8() + "\"}"};
        });
        server->on(
            "GET", "/api/auth/user/",
            StubServer::Reply{200, R"({"username":"invited","first_name":"Iván","email":"i@q.test"})"});
        server->on("POST", "/api/logout/", StubServer::Reply{200, "{}"});
        InvitedDashboardFlows::hooks().goToLogin = [this] { ++logins; };
        InvitedDashboard::openTopMenuHook() = [](QWidget *) {};
    }
    void cleanup() {
        // The order matters. The dashboard goes first, then the event loop runs so that flows
        // still waiting can end, and after that the hooks, the plug-in, the platform and the
        // durations they may use are taken away.
        delete d;
        test::spin(50); // abandoned flows see their guard
        InvitedDashboardFlows::hooks() = {};
        InvitedDashboard::openTopMenuHook() = {};
        plugin.reset();
        tp.reset();
        durations.reset();
    }

    // The first showing connects by itself; later showings (another section
    // and back) and a second dashboard only look up the address.
    void automaticConnectOncePerProcess() {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_connected, 10000);
        waitIdle();
        // The count is taken once all is idle, so a second connect started by the same showing
        // would be caught.
        QCOMPARE(plugin->count("connect"), 1);
        QCOMPARE(flows()->_shownAddress.value_or(QString()), QStringLiteral("198.51.100.2"));
        QCOMPARE(home()->statusPill()->text(), tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")));
        QVERIFY(flows()->statsLoopRunning());
        QCOMPARE(test::await(VeldraSettingsPrefs::getInvitedServerIp()).value_or(QString()),
                 QStringLiteral("203.0.113.2"));

        select(InvitedSection::settings);
        QTRY_VERIFY(qobject_cast<InvitedSettingsSection *>(d->section()));
        QVERIFY(!flows()->statsLoopRunning()); // the figures stop with the home section
        select(InvitedSection::home);
        QTRY_VERIFY(home());
        QTRY_VERIFY(flows()->statsLoopRunning()); // tunnel still up: figures again, no reconnect
        waitIdle();
        QCOMPARE(plugin->count("connect"), 1);

        // The user stops; a new dashboard (after a service switch, say) does not connect again.
        click(home()->mainButton());
        QTRY_VERIFY(!flows()->_connected && !flows()->_busy());
        // The hand-made delete comes before open(), which puts a new dashboard into d without
        // removing the old one. The process-wide state is not reset, and that is what this part
        // tests.
        delete d;
        open();
        waitIdle();
        // Something that must not happen cannot be waited for, so the event loop gets some time in
        // which a wrong connect would show.
        test::spin(100);
        QCOMPARE(plugin->count("connect"), 1);
        QVERIFY(flows()->_shownAddress.has_value());
    }

    // The dashboard closes (a log-out, a plan switch) while its automatic
    // connect waits for the configuration: the late answer connects nothing
    // and reads nothing of the closed dashboard (the sanitized run of the
    // suite caught a read of its freed switches here).
    void closingWhileTheConfigurationLoadsConnectsNothing() {
        // The last value holds the answer back for 300 ms, which leaves time to delete the
        // dashboard while the request is open.
        server->on("GET", "/api/quelta/invited/conf/",
                   StubServer::Reply{200, kConfAnswer, "application/json", 300});
        // Not through open(), which would wait for the first probe. Here the dashboard must go as
        // soon as the request is seen.
        d = new InvitedDashboard;
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QTRY_VERIFY(!server->requestsTo(QStringLiteral("/api/quelta/invited/conf/")).isEmpty());
        delete d;
        // Longer than the 300 ms delay, so the late answer does arrive within the test.
        test::spin(600); // the answer arrives and the flow goes on without its dashboard
        QCOMPARE(plugin->count("connect"), 0);
    }

    void noAutomaticConnectWhenTheUserTurnedItOff() {
        // Set before the dashboard opens, because the first showing already decides whether to
        // connect.
        test::await(VeldraSettingsPrefs::setAutoReconnectLast(false));
        open();
        QTRY_VERIFY(flows()->_shownAddress.has_value());
        test::spin(100);
        QCOMPARE(plugin->count("connect"), 0);
        QCOMPARE(home()->addressLabel()->text(), QStringLiteral("198.51.100.2"));
    }

    void splitSwitchWhileDisconnectedOnlySaves() {
        test::await(VeldraSettingsPrefs::setAutoReconnectLast(false));
        open();
        waitIdle();
        click(home()->splitSwitch());
        // Asks the stored setting, not the switch on the screen, as the save finishes some time
        // after the click.
        QTRY_VERIFY(test::await(VeldraSettingsPrefs::getInvitedSplitTunnel()));
        test::spin(100);
        QCOMPARE(plugin->count("connect"), 0);
        QCOMPARE(plugin->count("disconnect"), 0);
        // No request at all up to here: with the automatic connect off, the configuration is first
        // fetched when the user connects.
        QVERIFY(server->requestsTo(QStringLiteral("/api/quelta/invited/conf/")).isEmpty());
        // The next connect uses the split configuration.
        click(home()->mainButton());
        QTRY_VERIFY(flows()->_connected && !flows()->_busy());
        QCOMPARE(allowedIpsOf(connectConfs().last()), QStringLiteral("192.168.77.0/24, 10.66.66.0/24"));
        // Split on: the card shows the server's address, not a looked-up one.
        QTRY_COMPARE(home()->addressLabel()->text(), QStringLiteral("203.0.113.2"));
    }

    // While connected the switch takes the tunnel down, fetches the
    // configuration again and brings it back with the other routing.
    void splitSwitchWhileConnectedReconnects_data() {
        QTest::addColumn<QString>("ownLan");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<bool>("notice");
        QTest::newRow("different LANs") << "192.168.50.2/24"
                                        << "192.168.77.0/24, 10.66.66.0/24" << false;
        QTest::newRow("server LAN is the user's LAN") << "192.168.77.2/24"
                                                      << "192.168.77.10/32, 10.66.66.0/24" << true;
    }
    void splitSwitchWhileConnectedReconnects() {
        QFETCH(QString, ownLan);
        QFETCH(QString, allowed);
        QFETCH(bool, notice);
        InvitedDashboardFlows::ownNetworksSource() = [ownLan] {
            return QList<OwnNetwork>{
                {QHostAddress(ownLan.section('/', 0, 0)), ownLan.section('/', 1).toInt()}};
        };
        open();
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_connected, 10000);
        waitIdle();
        // Split is off at first, so the peer's own routes reach the plug-in as the server sent
        // them.
        QCOMPARE(allowedIpsOf(connectConfs().last()), QStringLiteral("0.0.0.0/0, ::/0"));
        // Taken before the click, so the later check can show exactly one more fetch whatever
        // number came before.
        const int fetches = server->requestsTo(QStringLiteral("/api/quelta/invited/conf/")).size();

        click(home()->splitSwitch());
        // All three conditions are needed. _connected alone is still true right after the click,
        // and the count alone goes up before the change is finished.
        QTRY_VERIFY_WITH_TIMEOUT(plugin->count("connect") == 2 && flows()->_connected && !flows()->_busy(),
                                 10000);
        // The plug-in records other operations too, so the list is cut down to these two. The old
        // tunnel must be down before the new one starts.
        QCOMPARE(plugin->ops().filter(QRegularExpression("^(connect|disconnect)$")),
                 (QStringList{"connect", "disconnect", "connect"}));
        QCOMPARE(server->requestsTo(QStringLiteral("/api/quelta/invited/conf/")).size(), fetches + 1);
        QCOMPARE(allowedIpsOf(connectConfs().last()), allowed);
        QVERIFY(connectConfs().last().contains("PersistentKeepalive = 25"));
        QTRY_COMPARE(home()->noticeLabel()->isVisible(), notice);
        // The notice names the shared network, not just the server's address.
        if (notice) QVERIFY(home()->noticeLabel()->text().contains("192.168.77.0/24"));

        // And back to the full tunnel.
        click(home()->splitSwitch());
        QTRY_VERIFY_WITH_TIMEOUT(plugin->count("connect") == 3 && flows()->_connected && !flows()->_busy(),
                                 10000);
        // Back on the full tunnel the original routes are sent again, so the split rewrite has
        // left nothing behind.
        QCOMPARE(allowedIpsOf(connectConfs().last()), QStringLiteral("0.0.0.0/0, ::/0"));
        QVERIFY(!home()->noticeLabel()->isVisible());
    }

    // The window's return: a tunnel that dropped on its own comes back; after
    // the user's own stop (button or overlay) it stays down.
    void windowReturn_data() {
        QTest::addColumn<QString>("how");
        // The total over the whole test, the automatic connect included: 2 means the return
        // brought the tunnel back, 1 means it stayed down.
        QTest::addColumn<int>("connects");
        QTest::newRow("dropped on its own") << "drop" << 2;
        QTest::newRow("stop button") << "button" << 1;
        QTest::newRow("no-internet overlay") << "overlay" << 1;
    }
    void windowReturn() {
        QFETCH(QString, how);
        QFETCH(int, connects);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_connected, 10000);
        waitIdle();
        // The window leaves before the tunnel changes, so that setForeground(true) below is a real
        // return.
        AppLifecycle::instance().setForeground(false);
        if (how == "drop") {
            plugin->setStatus(QStringLiteral("disconnected"), false); // no event: only the return sees it
        } else if (how == "button") {
            click(home()->mainButton());
            QTRY_VERIFY(!flows()->_busy());
        } else {
            server->on("GET", "/api/ping/", StubServer::Reply{503, "", "text/plain", 0, true});
            // Starts a probe at once, so the overlay appears without waiting for the next regular
            // one.
            launch(flows()->_retryInternet());
            QTRY_VERIFY(d->covers()->overlay()->isVisible());
            click(d->covers()->overlay()->disconnectButton());
            // The plug-in's count shows that the disconnect was sent, the flag that the overlay's
            // own handling of it has finished.
            QTRY_VERIFY(plugin->count("disconnect") == 1 && !flows()->_overlayDisconnecting);
            // The overlay hides while the tunnel changes; the probe after the
            // change finds the internet back.
            server->on("GET", "/api/ping/", StubServer::Reply{204, ""});
            QTRY_VERIFY_WITH_TIMEOUT(!flows()->_noInternet && !d->covers()->overlay()->isVisible(), 10000);
        }
        AppLifecycle::instance().setForeground(true);
        // Reads as: not busy, and disconnected exactly when one connect is expected. With connects
        // 2 the right side is false, so _connected must be true; with 1 it must be false.
        QTRY_VERIFY_WITH_TIMEOUT(!flows()->_busy() && !flows()->_connected == (connects == 1), 10000);
        // Time for a late reconnect to show up before the count is checked.
        test::spin(150);
        QCOMPARE(plugin->count("connect"), connects);
        QCOMPARE(flows()->_connected, connects == 2);
    }

    // The automatic connect fails under a full tunnel: the kill switch holds
    // with no tunnel. The dashboard says so above every section, with both
    // ways out: connect again (shown on the home section, even from another
    // section) or turn the protection off (an explicit disconnect).
    void failedConnectStatesTheBlock_data() {
        QTest::addColumn<bool>("connectAgain");
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("connect again") << true << false;
        QTest::newRow("connect again from the settings") << true << true;
        QTest::newRow("turn protection off") << false << false;
    }
    void failedConnectStatesTheBlock() {
        QFETCH(bool, connectAgain);
        QFETCH(bool, fromSettings);
        // Just the next connect fails, so "connect again" succeeds on its second try without more
        // scripting.
        plugin->failNextConnectUnderBlock();
        open();
        ProtectionBlockNotice *notice = d->protectionNotice();
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        waitIdle();
        QVERIFY(!flows()->_connected);
        QCOMPARE(notice->titleLabel()->text(), tr_(QStringLiteral("vpn_errors.blocked_title")));
        // After the failure the dashboard must not disconnect by itself, since that would lift the
        // block without the user's choice.
        QCOMPARE(plugin->count("disconnect"), 0);
        if (const QString dir = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            test::spin(150);
            QVERIFY(d->window()->grab().save(dir + QStringLiteral("/invited-blocked.png")));
        }
        if (fromSettings) {
            select(InvitedSection::settings);
            // The section can already be in place while its loader still shows, so both are
            // awaited before the notice is checked.
            QTRY_VERIFY(qobject_cast<InvitedSettingsSection *>(d->section()) && !flows()->_loaderShown());
            QVERIFY(notice->isVisible());
        }
        // The cast gives both branches one type, as the conditional operator needs a common
        // pointer type and the notice's two buttons are of different classes.
        click(connectAgain ? static_cast<QAbstractButton *>(notice->reconnectButton())
                           : notice->turnOffButton());
        if (connectAgain) {
            // home() comes first in the condition: it is null while the settings are shown, and it
            // also proves that the dashboard went back to the home section.
            QTRY_VERIFY_WITH_TIMEOUT(home() && flows()->_connected, 10000);
            QCOMPARE(plugin->count("connect"), 2);
            QCOMPARE(plugin->count("disconnect"), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(plugin->count("disconnect"), 1, 10000);
            QCOMPARE(plugin->count("connect"), 1);
            // Turning the protection off counts as the user's own stop, the same as the main
            // button.
            QVERIFY(InvitedDashboardFlows::_userStopped);
        }
        QTRY_VERIFY(!notice->isVisible());
    }

    // Controls that go grey while the tunnel changes keep the focus where the
    // user left it: a click must not push a focus ring onto a neighbour (the
    // refresh or the top bar's log-out lit up after every tap).
    void clickedControlsLeaveNoFocusRing() {
        open();
        waitIdle();
        QVERIFY(flows()->_connected);
        // True when neither a button nor a switch has the focus. No focused widget at all also
        // passes, because qobject_cast of null gives null.
        const auto noRing = [] {
            QWidget *w = QApplication::focusWidget();
            return !qobject_cast<QAbstractButton *>(w) && !qobject_cast<ToggleSwitch *>(w);
        };
        // The slow disconnect keeps the tunnel changing for 300 ms, long enough to look at the
        // focus while the controls are grey.
        plugin->script(QStringLiteral("disconnect"),
                       FakeTunnelPlugin::Step::ok().after(std::chrono::milliseconds(300)));
        click(home()->mainButton());
        QTRY_VERIFY(flows()->_busy());
        QVERIFY(noRing());
        waitIdle();
        QTest::mouseClick(home()->splitSwitch(), Qt::LeftButton);
        QVERIFY(noRing());
        waitIdle();
    }

    // A user outside the tunnel helper's group is told how to get access, not
    // that the connection failed.
    void helperRefusingTheUserSaysHowToGetAccess() {
        // A default answer, not a single step, so a repeated connect would be refused in the same
        // way.
        plugin->setDefault(
            QStringLiteral("connect"),
            FakeTunnelPlugin::Step::fail(
                QStringLiteral("forbidden"),
                QStringLiteral("VPN permission denied: this user may not use the tunnel helper at "
                               "/run/quelta-tunneld.sock (members of the group quelta may)")));
        open();
        QTRY_VERIFY_WITH_TIMEOUT(home()->errorLabel()->isVisible(), 10000);
        // The user sees the translated text for this case, not the plug-in's raw message with the
        // socket path.
        QCOMPARE(home()->errorLabel()->text(), tr_(QStringLiteral("vpn_errors.tunnel_helper_forbidden")));
        QVERIFY(!flows()->_connected);
        QVERIFY(home()->mainButton()->isEnabled());
    }

    // A revoked invitation (the owner deleted the client) is the error state.
    void revokedInvitationShowsTheError() {
        server->on("GET", "/api/quelta/invited/conf/",
                   StubServer::Reply{410, R"({"code":"invitation_revoked"})"});
        open();
        QTRY_VERIFY_WITH_TIMEOUT(home()->errorLabel()->isVisible(), 10000);
        QCOMPARE(home()->errorLabel()->text(), tr_(QStringLiteral("quelta.clients.error_connection")));
        // The configuration request already failed, so the plug-in was not asked to connect.
        QCOMPARE(plugin->count("connect"), 0);
        QVERIFY(!flows()->_connected);
        QVERIFY(home()->mainButton()->isEnabled());
        // Both parts must be in the same log entry: the message says that the connect failed, and
        // the formatted text also carries the HTTP status, which the screen does not show.
        bool logged = false;
        for (const auto &e : AppLogService::getBuffer())
            logged = logged || (e.message.contains("Connect failed") && e.formatted().contains("410"));
        QVERIFY(logged);
        click(home()->errorCloseButton());
        QTRY_VERIFY(!home()->errorLabel()->isVisible());
    }

    // status and body are the stub's answer to the save, error is the text expected in the banner.
    void profileForm_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // "" = success
        QTest::newRow("saved") << " new@q.test " << 200 << QByteArray("{}") << "";
        QTest::newRow("taken") << "taken@q.test" << 400 << QByteArray(R"({"email":["email_exists"]})")
                               << trf_(QStringLiteral("zorvik.user_data.email_exists"),
                                       {{"email", "taken@q.test"}});
        // The form refuses this before it sends anything, so the 200 is not used and the list of
        // requests must be empty.
        QTest::newRow("blank") << "   " << 200 << QByteArray("{}")
                               << tr_(QStringLiteral("zorvik.user_data.validation.required"));
        // The body names no field, so the general save error is shown instead of one about the
        // email.
        QTest::newRow("server error")
            << "a@q.test" << 500 << QByteArray("{}") << tr_(QStringLiteral("zorvik.user_data.save_error"));
    }
    void profileForm() {
        QFETCH(QString, email);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // No automatic connect here, so that no tunnel change runs alongside the form.
        test::await(VeldraSettingsPrefs::setAutoReconnectLast(false));
        server->on("PATCH", "/api/auth/user/update/", StubServer::Reply{status, body});
        open();
        select(InvitedSection::userData);
        InvitedUserDataSection *s = nullptr;
        // The assignment is inside the condition, so every retry looks up the current section
        // again, and _loading is read once the cast has succeeded.
        QTRY_VERIFY((s = qobject_cast<InvitedUserDataSection *>(d->section())) && !s->_loading);
        QTRY_VERIFY(!flows()->_loaderShown());
        QCOMPARE(s->usernameField()->text(), QStringLiteral("invited"));
        QCOMPARE(s->firstNameField()->text(), QStringLiteral("Iván"));
        QCOMPARE(s->lastNameField()->text(), QString()); // absent member: empty
        s->emailField()->clear();
        QTest::keyClicks(s->emailField(), email);
        click(s->updateButton());
        QTRY_VERIFY(!s->_saving);
        test::spin(50);
        const auto sent = server->requestsTo(QStringLiteral("/api/auth/user/update/"));
        if (email.trimmed().isEmpty()) {
            QVERIFY(sent.isEmpty());
        } else {
            QCOMPARE(sent.size(), 1);
            // Compares the raw bytes, so the order of the members counts as well as their values.
            // The empty last name is sent as "" and not left out.
            QCOMPARE(sent.first().body, "{\"first_name\":\"Iván\",\"last_name\":\"\",\"email\":\"" +
                                            email.trimmed().toUtf8() + "\"}");
        }
        if (error.isEmpty()) {
            QTRY_VERIFY(s->successBanner()->isVisible());
            QVERIFY(!s->errorBanner()->isVisible());
        } else {
            QTRY_VERIFY(s->errorBanner()->isVisible());
            QCOMPARE(s->errorBanner()->text(), error);
        }
        QCOMPARE(s->emailField()->text(), email); // what the user typed stays
    }

    // A changed password ends the session: tunnel down, saved session gone,
    // tokens gone, login page.
    void passwordChangeLogsOut() {
        server->on("POST", "/api/user/change-password/", StubServer::Reply{200, "{}"});
        open();
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_connected, 10000);
        waitIdle();
        // Shows that a session was saved in the first place; without this the check after the
        // log-out would pass on nothing.
        QVERIFY(test::await(VpnPrefs::loadSession()).has_value());
        select(InvitedSection::userData);
        InvitedUserDataSection *s = nullptr;
        QTRY_VERIFY((s = qobject_cast<InvitedUserDataSection *>(d->section())) && !s->_loading);
        QTRY_VERIFY(!flows()->_loaderShown());
        click(s->passwordButton());
        ChangePasswordDialog *dialog = nullptr;
        // The dialog is looked up again on each retry, as it does not exist until the click has
        // been handled.
        QTRY_VERIFY((dialog = d->window()->findChild<ChangePasswordDialog *>()) && dialog->isVisible());
        QTest::keyClicks(dialog->currentField(), QStringLiteral("invited-pass"));
        QTest::keyClicks(dialog->newField(), QStringLiteral("new-pass-1"));
        QTest::keyClicks(dialog->repeatField(), QStringLiteral("new-pass-1"));
        click(dialog->saveButton());
        // The login page is the sign that the log-out has gone through, so the checks on the
        // tunnel, the session and the token come after it.
        QTRY_COMPARE_WITH_TIMEOUT(logins, 1, 10000);
        QCOMPARE(plugin->count("disconnect"), 1);
        QVERIFY(!test::await(VpnPrefs::loadSession()).has_value());
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("auth_token")));
        QCOMPARE(server->requestsTo(QStringLiteral("/api/user/change-password/")).size(), 1);
    }

    // The main states as the user sees them; with QUELTA_SCREENSHOT_DIR set
    // they are also written as PNG files (scripts/screenshots-invited).
    void screensShowTheState() {
        const QString dir = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR");
        // Runs the event loop first, so that pending repaints and short animations are done before
        // the picture. Without a directory nothing is written, but the checks between the pictures
        // still run.
        auto shot = [&](const QString &name) {
            test::spin(200);
            if (!dir.isEmpty()) QVERIFY(d->window()->grab().save(dir + '/' + name + QStringLiteral(".png")));
        };
        test::await(VeldraSettingsPrefs::setAutoReconnectLast(false));
        // 3 * 1048576 + 512 * 1024 = 3670016 bytes, shown as 3.5 MB; 250 * 1024 = 256000 bytes,
        // shown as 250.0 KB.
        plugin->stats = {{QStringLiteral("rxBytes"), qint64(3) * 1048576 + 512 * 1024},
                         {QStringLiteral("txBytes"), 250 * 1024}};
        open();
        d->resize(1000, 820);
        QTRY_COMPARE(home()->addressLabel()->text(), QStringLiteral("198.51.100.2"));
        QCOMPARE(home()->statusPill()->text(), tr_(QStringLiteral("veldra.dashboard.home.vpn_disconnected")));
        // The plug-in already has figures to give, but without a tunnel the card shows the dash.
        QCOMPARE(home()->figure(0)->text(), QStringLiteral("—"));
        shot(QStringLiteral("invited-disconnected"));

        // Under the full tunnel an echo service sees the server's address, so the stub has to
        // change before the connect triggers the look-up.
        echoIp = QStringLiteral("203.0.113.2");
        click(home()->mainButton());
        QTRY_VERIFY(flows()->_connected && !flows()->_busy());
        QTRY_COMPARE(home()->addressLabel()->text(), QStringLiteral("203.0.113.2"));
        QTRY_COMPARE(home()->figure(0)->text(), QStringLiteral("3.5 MB"));
        QCOMPARE(home()->figure(1)->text(), QStringLiteral("250.0 KB"));
        shot(QStringLiteral("invited-connected-full"));

        // With split on, ordinary traffic leaves outside the tunnel again, so the stub goes back
        // to the user's own address.
        echoIp = QStringLiteral("198.51.100.2");
        click(home()->splitSwitch());
        QTRY_VERIFY_WITH_TIMEOUT(plugin->count("connect") == 2 && flows()->_connected && !flows()->_busy(),
                                 10000);
        QTRY_COMPARE(home()->figure(0)->text(), QStringLiteral("3.5 MB"));
        shot(QStringLiteral("invited-connected-split"));

        // Changed while the tunnel is up, so it needs the stop and start below: the overlap is
        // worked out for a new connect.
        InvitedDashboardFlows::ownNetworksSource() = [] {
            return QList<OwnNetwork>{{QHostAddress(QStringLiteral("192.168.77.2")), 24}};
        };
        click(home()->mainButton());
        QTRY_VERIFY(!flows()->_connected && !flows()->_busy());
        click(home()->mainButton());
        QTRY_VERIFY(flows()->_connected && !flows()->_busy());
        QTRY_VERIFY(home()->noticeLabel()->isVisible());
        shot(QStringLiteral("invited-connected-split-overlap"));

        click(home()->mainButton());
        QTRY_VERIFY(!flows()->_connected && !flows()->_busy());
        // Has no effect until the configuration is fetched again, which is why the split switch is
        // clicked before the next connect.
        server->on("GET", "/api/quelta/invited/conf/",
                   StubServer::Reply{410, R"({"code":"invitation_revoked"})"});
        click(home()->splitSwitch()); // forgets the configuration
        // The switch was on, so this click turns split off; the wait makes sure that the change is
        // stored in the flows before the connect starts.
        QTRY_VERIFY(!flows()->_splitTunnel);
        click(home()->mainButton());
        QTRY_VERIFY(home()->errorLabel()->isVisible());
        // The error can be visible while the address look-up still runs, so the picture waits for
        // the final state.
        QTRY_VERIFY(!flows()->_busy() && !flows()->_fetchingAddress);
        shot(QStringLiteral("invited-error"));

        select(InvitedSection::settings);
        InvitedSettingsSection *settings = nullptr;
        QTRY_VERIFY((settings = qobject_cast<InvitedSettingsSection *>(d->section())) && !settings->_loading);
        QTRY_VERIFY(!flows()->_loaderShown());
        // Shows the setting stored at the start of the test, which proves that the section has
        // loaded it rather than its default.
        QVERIFY(!settings->autoReconnectSwitch()->isChecked());
        shot(QStringLiteral("invited-settings"));

        select(InvitedSection::userData);
        InvitedUserDataSection *user = nullptr;
        QTRY_VERIFY((user = qobject_cast<InvitedUserDataSection *>(d->section())) && !user->_loading);
        QTRY_VERIFY(!flows()->_loaderShown());
        shot(QStringLiteral("invited-user-data"));
    }

    void logoutButton() {
        open();
        QTRY_VERIFY_WITH_TIMEOUT(flows()->_connected, 10000);
        waitIdle();
        // Takes the first BusyButton found under the dashboard, which must be the top bar's
        // log-out. Another one found earlier would be clicked instead.
        click(d->findChild<BusyButton *>());
        QTRY_COMPARE_WITH_TIMEOUT(logins, 1, 10000);
        // Logging out takes the running tunnel down once before the login page is shown.
        QCOMPARE(plugin->count("disconnect"), 1);
        QVERIFY(!tp->secrets->values.contains(QStringLiteral("auth_token")));
    }
};

QTEST_MAIN(InvitedDashboardTest)
#include "invited_dashboard_test.moc"
