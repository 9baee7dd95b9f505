// The Veldra dashboard's flows, without a widget, against a scripted tunnel
// plug-in and a stub back end: connect outcomes and their messages, busy
// guards, the random pick, reconnection after a drop, the statistics
// baseline, the deferred no-internet verdict, the section loader and the
// log-out racing a connect.
#include "../account/auth_recording_navigator.h"
#include "account/auth_service.h"
#include "account/email_gate.h"
#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "tunnel/status.h"
#include "tunnel/veldra_logger.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/vpn_transition.h"
#include "veldra/veldra_service.h"
#include "widgets/app_lifecycle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace std::chrono_literals;
using Step = FakeTunnelPlugin::Step;

namespace {
// Builds the JSON answer of the configuration request around one endpoint. The doubled backslashes
// put the two characters \n into the JSON string, and the JSON parser turns them into real line
// breaks; a raw line break there would be invalid JSON. The endpoint is pasted in unescaped, so it
// must hold no quote or backslash. The body ends in 42}, which backEndRefusals replaces to forge
// other session ids and connectsAndShowsTheSession expects back as 42.
QByteArray confFor(const char *endpoint) {
    return QByteArray(
               "{\"conf\":\"[Interface]\\nPrivateKey = UFJJVkFURS1LRVktVkFMVUU=\\nAddress = 10.66.66.2/32\\n"
               "[Peer]\\nPublicKey = cHVibGlj\\nAllowedIPs = 0.0.0.0/0\\nEndpoint = ") +
           endpoint + "\\n\",\"veldra_zorvik_id\":42}";
}
// Covers both ways a country can be blocked: DE is not free while the list is restricted to free
// ones, and PT is free but locked. ES and FR can be connected. DE stands between them on purpose
// for the order check: the back end sends ES, DE, FR, PT and the dashboard must give ES, FR, DE,
// PT. open() waits for exactly four entries, so a change of the list's length must be made there
// too.
const QByteArray kFlowsCountries = "{\"restricted_to_free\":true,\"countries\":["
                                   "{\"code\":\"ES\",\"name\":\"Spain\",\"free\":true},"
                                   "{\"code\":\"DE\",\"name\":\"Germany\",\"free\":false},"
                                   "{\"code\":\"FR\",\"name\":\"France\",\"free\":true},"
                                   "{\"code\":\"PT\",\"name\":\"Portugal\",\"free\":true,\"locked\":true}]}";
} // namespace

// Each case starts a flow with launch(), which does not wait for it, and then polls the flow's
// public state with the QTRY macros, which keep the event loop running. Only the server lives for
// the whole run; init() gives each case a new platform, plug-in and set of answers, so no case may
// count on what an earlier one left behind.
class VeldraDashboardFlowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<TestPlatform> tp;
    // Shared with the platform's installed tunnel, so a case can script steps, change the status
    // or read the calls while the flows are using the same object.
    std::shared_ptr<FakeTunnelPlugin> plugin;
    // Shortens the program's own waits for the length of a case. Delays given to the stub server,
    // to statusChangeDelay or to test::spin() are written out in real milliseconds.
    std::unique_ptr<ScopedDurations> durations;
    // Turns null by itself when the flows are deleted, so cleanup() can delete it even after a
    // case that never called start(), such as formatBytes.
    QPointer<VeldraDashboardFlows> d;
    // EmailGate is given this object's address, so it stays a member of the test class and init()
    // only assigns a fresh value to it.
    RecordingNavigator navigator;
    QStringList toasts;
    QStringList upgrades;
    // The ping answer reads this at each request, so a case goes offline or online by changing the
    // flag, without a new answer being set.
    bool online = true;
    QString echoIp = QStringLiteral("198.51.100.2");

    // Looks the code up in the list the flows have loaded, so it needs open() or start() and a
    // finished load first. An unknown code gives a default item instead of a failure.
    CountryItem country(const QString &code) {
        for (const auto &c : d->_countries)
            if (c.code == code) return c;
        return {};
    }
    // A dashboard's flows as the view starts them.
    void start() {
        d = new VeldraDashboardFlows;
        // Stands in for the dialog: it notes the country's name and finishes at once, so a blocked
        // tap never waits for a user. The name is taken by value because a coroutine keeps its own
        // copy of a value parameter, while a reference could outlive its string.
        d->upgradeDialog = [this](QString name) -> QCoro::Task<void> {
            upgrades << name;
            co_return;
        };
        // Connected before start() so that a toast sent during the start is caught as well. With
        // the flows as context object, the connection ends when they are deleted.
        connect(d, &VeldraDashboardFlows::toast, d, [this](const QString &t) { toasts << t; });
        d->start();
    }
    void open() {
        start();
        // Connecting is tried only after the start guard is done and the list is loaded. The four
        // entries match kFlowsCountries; a case with another list has to call start() and do its
        // own waiting, as randomPick does.
        QTRY_VERIFY_WITH_TIMEOUT(d->_startGuardDone, 20000);
        QTRY_COMPARE(d->_countries.size(), 4);
        QTRY_VERIFY(!d->_countriesLoading);
    }
    // Taps a country and waits for the whole change to end. This counts on the flow raising
    // _changingConnection before launch() returns; if it did so later, the wait would pass at once
    // and the status check would come too early.
    void connectTo(const QString &code) {
        launch(d->_onCountryTap(country(code)));
        QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection, 10000);
        // A bare status mismatch says little about why a connect failed, so the app log is printed
        // before the comparison below fails.
        if (d->_status != TunnelStatus::connected)
            for (const auto &e : AppLogService::getBuffer())
                qWarning() << e.formatted();
        // A failed check inside a helper leaves only the helper, so the calling case still runs on
        // after it and may report further failures that stem from this one.
        QCOMPARE(d->_status, TunnelStatus::connected);
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        // Only the paths are registered here. They have to outlast server->reset(), which init()
        // calls before every case, while the answers are set anew each time with on().
        server->route("GET", QStringLiteral("/api/ping/"));
        server->route("GET", QStringLiteral("/veldra/countries/"));
        server->route("POST", QStringLiteral("/veldra/conf/"));
        server->route("GET", QStringLiteral("/ip/"));
        server->route("POST", QStringLiteral("/api/logout/"));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        // Set before the platform and the flows exist, so that nothing starts with a wait of full
        // length.
        durations = std::make_unique<ScopedDurations>(Durations::scaled(20));
        // Released before the next one is made: with the assignment alone, the new platform would
        // be built while the old one was still alive.
        tp.reset();
        tp = std::make_unique<TestPlatform>();
        server->reset();
        // Both addresses point at the stub server before install(), so the back end calls and the
        // public address lookup stay on this machine.
        tp->settings->apiBaseUrl = server->baseUrl();
        tp->settings->ipEchoUrl = server->baseUrl() + QStringLiteral("/ip/");
        tp->install();
        // Gives the dashboard a signed-in session to start from. A case that needs a refresh token
        // adds it itself.
        tp->secrets->values.insert(QStringLiteral("auth_token"), QStringLiteral("tok"));
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
        // These services keep their state outside the test object, so a connection, transition or
        // log entry of the previous case would otherwise show up in this one.
        VeldraVpnService::resetForTests();
        VeldraService::resetForTests();
        VpnTransition::resetForTests();
        AppLogService::resetForTests();
        AppLifecycle::instance().setForeground(true);
        online = true;
        echoIp = QStringLiteral("198.51.100.2");
        server->on("GET", "/api/ping/", [this](const StubServer::Request &) {
            return online ? StubServer::Reply{200, "{}"} : StubServer::Reply{503, "", "text/plain", 0, true};
        });
        server->on("GET", "/veldra/countries/", StubServer::Reply{200, kFlowsCountries});
        server->on("POST", "/veldra/conf/", StubServer::Reply{200, confFor("203.0.113.2:51820")});
        // Builds its answer at each request, so a new echoIp counts from the next lookup on.
        server->on("GET", "/ip/", [this](const StubServer::Request &) {
            return StubServer::Reply{200, "{\"ip\":\"" + echoIp.toUtf8() + "\"}"};
        });
        toasts.clear();
        upgrades.clear();
        SignOut::resetForTests();
        EmailGate::resetForTests();
        navigator = RecordingNavigator();
        EmailGate::setNavigator(&navigator);
    }
    // The order matters. The flows go first, then steps that would never end are released, and the
    // short spin lets the coroutines that were waiting on them resume and find their dashboard
    // gone. Plug-in, platform and durations must still exist during that spin, so they are let go
    // last.
    void cleanup() {
        delete d;
        plugin->endPendingSteps(); // no flow stays waiting on a step
        test::spin(50);            // let abandoned flows see the guard
        EmailGate::resetForTests();
        plugin.reset();
        tp.reset();
        durations.reset();
    }

    // A log-out while the configuration of a connect is still on its way,
    // from the dashboard's own button or from the shared path that the top
    // menu and the other screens use: the connect stops, the tunnel ends down,
    // and neither the tokens nor the VPN session are written back.
    void logOutDuringAConnect_data() {
        QTest::addColumn<bool>("fromDashboard");
        QTest::newRow("dashboard's log-out") << true;
        QTest::newRow("shared log-out (top menu)") << false;
    }
    void logOutDuringAConnect() {
        QFETCH(bool, fromDashboard);
        // Together with the auth_token from init() this gives the log-out two tokens to erase, so
        // the check for an empty store further down covers both.
        tp->secrets->values.insert(QStringLiteral("refresh_token"), QStringLiteral("ref"));
        server->on("POST", "/api/logout/", StubServer::Reply{200, "{}"});
        open();
        // The configuration answers late, after the log-out has run.
        server->on("POST", "/veldra/conf/",
                   StubServer::Reply{200, confFor("203.0.113.2:51820"), "application/json", 400});
        launch(d->_onCountryTap(country(QStringLiteral("ES"))));
        // The log-out may only start once the request has reached the server. Started earlier, it
        // could stop the connect before the configuration was asked for, and the race would not be
        // tested.
        QTRY_COMPARE(server->requestsTo(QStringLiteral("/veldra/conf/")).size(), 1);
        if (fromDashboard)
            launch(d->_logout());
        else
            launch(SignOut::runThenLogin());
        QTRY_VERIFY_WITH_TIMEOUT(navigator.shown.contains(QStringLiteral("login")), 10000);
        // Reaching the login page does not mean that all is done: the connect and the log-out end
        // separately, and the checks below need both to be over.
        QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection && !SignOut::inProgress(), 10000);
        test::spin(300); // anything still on its way lands now
        // The tunnel was never brought up, rather than brought up and taken down again: the late
        // configuration must not reach the plug-in at all.
        QCOMPARE(plugin->count(QStringLiteral("connect")), 0);
        QCOMPARE(plugin->statusText, QStringLiteral("disconnected"));
        QCOMPARE(test::await(VpnPrefs::loadSession()), std::nullopt);
        QVERIFY(tp->secrets->values.isEmpty());
        QCOMPARE(server->requestsTo(QStringLiteral("/api/logout/")).size(), 1);
        QVERIFY(!d->_statusError); // nothing to tell: the user left
        // The dashboard of the old session starts nothing more.
        launch(d->_onCountryTap(country(QStringLiteral("FR"))));
        test::spin(100);
        // Still the one request of the first tap. The signed-in state is gone, so the second tap
        // must stop before it asks the back end for anything.
        QCOMPARE(server->requestsTo(QStringLiteral("/veldra/conf/")).size(), 1);
    }

    // A keyring that keeps the tokens: the log-out still ends on the login
    // page, which says so, and the kept tokens no longer count as a session.
    void logOutWithAStubbornKeyring() {
        open();
        // Switched on only after the start, so that the log-out is what meets the failing removal.
        tp->secrets->failRemoves = true;
        launch(d->_logout());
        // Compares the whole list, so the login page must be shown once, and with the notice; a
        // plain login entry, as after a complete log-out, would not match.
        QTRY_COMPARE(navigator.shown,
                     QStringList{QStringLiteral("login:") + SignOut::kSignOutIncompleteNotice});
        QVERIFY(tp->secrets->values.contains(QStringLiteral("auth_token")));
        // The token is still in the store, yet no session may come of it. Each call of
        // ensureSession() tries the removal again, which is why the next call, with removal
        // working, still answers false but leaves the store empty.
        QVERIFY(!test::await(AuthService::ensureSession()));
        tp->secrets->failRemoves = false;
        QVERIFY(!test::await(AuthService::ensureSession())); // removed now, at last
        QVERIFY(tp->secrets->values.isEmpty());
    }

    void formatBytes_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        // The unit is chosen from the byte count before rounding: 1048575 is below 1048576 and so
        // stays in KB, and 1048575 / 1024 = 1023.999 then rounds to 1024. One byte more gives 1.0
        // MB. KB has no decimals, MB one and GB two.
        QTest::newRow("1 MB - 1") << qint64(1048575) << "1024 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    }
    void formatBytes() {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(VeldraDashboardState::_formatBytes(n), text);
    }

    void connectsAndShowsTheSession() {
        open();
        // Available first, then blocked, each in the back end's order.
        QStringList order;
        for (const auto &c : d->orderedCountries())
            order << c.code;
        // ES and FR can be connected and keep their order; DE and PT follow, although the back end
        // sent DE before FR.
        QCOMPARE(order, (QStringList{"ES", "FR", "DE", "PT"}));

        // Set before the connect, so that the lookup made once the tunnel is up reports the
        // server's address as the public one.
        echoIp = QStringLiteral("203.0.113.2");
        connectTo(QStringLiteral("ES"));
        // The dashboard keeps the code in lower case, although the list, the request and the
        // stored session use capitals. Comparisons with _country must allow for that.
        QCOMPARE(d->_country, QStringLiteral("es"));
        QCOMPARE(d->_serverIp, QStringLiteral("203.0.113.2"));
        QCOMPARE(d->_serverPort, 51820);
        QCOMPARE(d->_sessionId, qint64(42));
        QVERIFY(!d->_statusError);
        QTRY_COMPARE(d->_publicIp, QStringLiteral("203.0.113.2"));
        QTRY_VERIFY(d->statsLoopRunning());
        QCOMPARE(test::await(VeldraSettingsPrefs::getLastConnectedCountry()), QStringLiteral("es"));

        launch(d->_disconnect());
        QTRY_VERIFY(!d->_disconnectingNow);
        QCOMPARE(d->_status, TunnelStatus::disconnected);
        QVERIFY(!d->_country && !d->_serverIp);
        QVERIFY(!d->statsLoopRunning());
    }

    // Switching country while connected. A plug-in that replaces a running
    // tunnel in place gets a single connect: the old tunnel is never taken
    // down first (that gap would send traffic in clear). Any other plug-in
    // sees the old tunnel go down before the new connect.
    void countrySwitch_data() {
        QTest::addColumn<bool>("replaces");
        QTest::newRow("plug-in replaces in place") << true;
        QTest::newRow("plug-in needs the old tunnel down") << false;
    }
    void countrySwitch() {
        QFETCH(bool, replaces);
        plugin->replaces = replaces;
        open();
        connectTo(QStringLiteral("ES"));
        QStringList statusAtConnect;
        // Notes the tunnel's status at the moment connect is called. The list of calls alone would
        // show that a disconnect took place, but not that the tunnel was really down by then.
        plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("connect")) statusAtConnect << plugin->statusText;
        };
        // Marks where the first connection's calls end, so that only those of the switch are
        // counted below.
        const qsizetype before = plugin->calls.size();

        connectTo(QStringLiteral("FR"));

        const QStringList ops = plugin->ops().mid(before);
        QCOMPARE(ops.count(QStringLiteral("connect")), 1);
        QCOMPARE(ops.contains(QStringLiteral("disconnect")), !replaces);
        // Comparing the full list also proves that there was one connect: it holds "connected"
        // when the plug-in replaces in place and "disconnected" when the old tunnel had to go
        // first.
        QCOMPARE(statusAtConnect,
                 QStringList{replaces ? QStringLiteral("connected") : QStringLiteral("disconnected")});
        QCOMPARE(d->_country, QStringLiteral("fr"));
        QVERIFY(!d->_statusError);
        const auto session = test::await(VpnPrefs::loadSession());
        QVERIFY(session);
        QCOMPARE(session->country, QStringLiteral("FR"));
    }

    void blockedCountries() {
        open();
        launch(d->_onCountryTap(country(QStringLiteral("DE")))); // not free, list restricted
        launch(d->_onCountryTap(country(QStringLiteral("PT")))); // locked
        QTRY_COMPARE(upgrades, (QStringList{"Germany", "Portugal"}));
        launch(d->_onCountryTap(country(QStringLiteral("DE")), true)); // automatic: skipped silently
        // Nothing happening cannot be polled for, so the case waits a moment and then checks that
        // the list still holds the two earlier names.
        test::spin(50);
        QCOMPARE(upgrades.size(), 2);
        QCOMPARE(plugin->count(QStringLiteral("connect")), 0);
        QVERIFY(!d->_changingConnection);
    }

    // Each row sets the answer to the configuration request and what the user then gets: the
    // upgrade dialog, a message, or a message with a retry. The blank conf shows that white space
    // counts as no configuration. In the session id rows the final 42} is exchanged, so
    // "veldra_zorvik_id":42} becomes for example "veldra_zorvik_id":true}. The value 42.0 must be
    // refused as well, so the number's written form matters and not only its value.
    void backEndRefusals_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // expected message box text ("" = none)
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("retry");
        QTest::newRow("upgrade required")
            << 403 << QByteArray("{\"code\":\"upgrade_required\"}") << "" << true << false;
        QTest::newRow("refusal with reason") << 403 << QByteArray("{\"detail\":\"Maintenance in Spain\"}")
                                             << "Maintenance in Spain" << false << false;
        QTest::newRow("empty answer")
            << 500 << QByteArray("{}") << "vpn_errors.connect_prepare_failed" << false << true;
        QTest::newRow("no configuration")
            << 200 << QByteArray("{\"conf\":\"  \"}") << "vpn_errors.connect_prepare_failed" << false << true;
        // The session id must be an integer or absent; anything else is a
        // broken answer, not an id to guess from.
        for (const char *id : {"true", "42.0", "\"42\"", "[42]"})
            QTest::newRow(qPrintable(QStringLiteral("session id ") + QLatin1String(id)))
                << 200 << QByteArray(confFor("203.0.113.2:51820")).replace("42}", QByteArray(id) + "}")
                << "vpn_errors.connect_prepare_failed" << false << true;
    }
    void backEndRefusals() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, upgrade);
        QFETCH(bool, retry);
        open();
        // Replaces the good answer from init() once the dashboard is up, so only the connect meets
        // the refusal.
        server->on("POST", "/veldra/conf/", StubServer::Reply{status, body});
        launch(d->_onCountryTap(country(QStringLiteral("ES"))));
        QTRY_VERIFY(!d->_changingConnection);
        QCOMPARE(d->_status, TunnelStatus::disconnected);
        // A refused connect must leave nothing half set: country, server address and session id
        // are all still empty.
        QVERIFY(!d->_country && !d->_serverIp && !d->_sessionId);
        QCOMPARE(upgrades, upgrade ? QStringList{"Spain"} : QStringList{});
        // Texts show as keys in tests when the key is missing; both are fine
        // to compare against the key or the English text.
        if (message.isEmpty()) {
            QVERIFY(!d->_statusError);
        } else {
            QVERIFY(d->_statusError);
            const QString expected =
                message.startsWith(QLatin1String("vpn_errors."))
                    ? trf_(message, {{QStringLiteral("country"), QStringLiteral("Spain")}})
                    : message;
            QCOMPARE(*d->_statusError, expected);
        }
        // The action is a callable that is empty when there is nothing to retry, so its truth
        // value tells whether a retry is offered.
        QCOMPARE(bool(d->_statusAction), retry);
        QCOMPARE(plugin->count(QStringLiteral("connect")), 0);
    }

    void timeoutOffersRetryOfTheSameCountry() {
        open();
        // A scripted step is used up by one call, so the first connect hangs while the retry
        // further down gets the plug-in's normal answer. The flow has to end this first attempt by
        // its own time limit.
        plugin->script(QStringLiteral("connect"), Step::never()); // the plug-in never answers
        launch(d->_onCountryTap(country(QStringLiteral("FR"))));
        QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection, 10000);
        QVERIFY(d->_statusError);
        QCOMPARE(*d->_statusError, trf_(QStringLiteral("vpn_errors.connect_timeout"),
                                        {{QStringLiteral("country"), QStringLiteral("France")}}));
        QCOMPARE(d->_statusActionLabel, tr_(QStringLiteral("common.retry")));
        QCOMPARE(d->_status, TunnelStatus::disconnected);
        // Retry: the same country again, and this time it comes up.
        const int before = plugin->count(QStringLiteral("connect"));
        d->_statusAction();
        // Checked without waiting: the old message must be gone as soon as the retry is pressed,
        // not only once the new connect succeeds.
        QVERIFY(!d->_statusError);
        QTRY_VERIFY_WITH_TIMEOUT(d->_status == TunnelStatus::connected && !d->_changingConnection, 10000);
        QCOMPARE(plugin->count(QStringLiteral("connect")), before + 1);
        QCOMPARE(d->_country, QStringLiteral("fr"));
    }

    // A desktop user outside the helper's group: every call of the plug-in is
    // refused. The connect ends with the message that says how to get access,
    // not "Could not connect".
    void helperRefusingTheUserSaysHowToGetAccess() {
        open();
        const Step refused =
            Step::fail(QStringLiteral("forbidden"),
                       QStringLiteral("VPN permission denied: this user may not use the tunnel helper at "
                                      "/run/quelta-tunneld.sock (members of the group quelta may)"));
        // Uses setDefault() and not script(), because the refusal has to hold for each call and
        // not just the next one. It is set after open(), so the dashboard itself starts normally.
        for (const char *op : {"initialize", "status", "setupTunnel", "connect", "disconnect"})
            plugin->setDefault(QString::fromLatin1(op), refused);
        launch(d->_onCountryTap(country(QStringLiteral("ES"))));
        QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection, 10000);
        QVERIFY(d->_statusError);
        QCOMPARE(*d->_statusError, tr_(QStringLiteral("vpn_errors.tunnel_helper_forbidden")));
        QCOMPARE(d->_status, TunnelStatus::disconnected);
    }

    // The rows also fix the order in which the causes are tested. The helper's refusal contains
    // the words "permission denied" and comes with the internet blocked, yet must win over both. A
    // blocked internet in turn wins over a timeout. Failure texts in Spanish are matched as well,
    // accents included, and what matches nothing gets the generic message.
    void friendlyErrors_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("key");
        QTest::newRow("permission") << "ERR_VPN_PERMISSION_DENIED" << false
                                    << "vpn_errors.vpn_permission_denied";
        QTest::newRow("helper refuses this user, even while offline")
            << "PluginException(forbidden, VPN permission denied: this user may not use the tunnel helper at "
               "/run/quelta-tunneld.sock (members of the group quelta may), null)"
            << true << "vpn_errors.tunnel_helper_forbidden";
        QTest::newRow("host lookup") << "SocketException: Failed host lookup: 'x'" << false
                                     << "vpn_errors.connect_no_internet";
        QTest::newRow("blocked wins over timeout")
            << "TimeoutException: timeout" << true << "vpn_errors.connect_no_internet";
        QTest::newRow("timeout") << "TimeoutException: timeout after 12000 ms" << false
                                 << "vpn_errors.connect_timeout";
        QTest::newRow("spanish late")
            << "El servidor tardó demasiado" << false << "vpn_errors.connect_timeout";
        QTest::newRow("empty answer")
            << "Respuesta vacía del backend" << false << "vpn_errors.connect_prepare_failed";
        QTest::newRow("no conf") << "No se pudo descargar el .conf" << false
                                 << "vpn_errors.connect_prepare_failed";
        QTest::newRow("not connected")
            << "WireGuard no quedó conectado" << false << "vpn_errors.connect_wireguard_failed";
        QTest::newRow("anything else")
            << "PluginException(connect_failed, boom, null)" << false << "vpn_errors.connect_generic";
    }
    void friendlyErrors() {
        QFETCH(QString, failure);
        QFETCH(bool, blocked);
        QFETCH(QString, key);
        // Never started: the mapping needs only the failure text, the country and the blocked
        // flag, so no server or plug-in takes part.
        VeldraDashboardFlows dash;
        dash._internetBlocked = blocked;
        CountryItem c{QStringLiteral("ES"), QStringLiteral("Spain")};
        QCOMPARE(dash._friendlyConnectError(c, failure),
                 trf_(key, {{QStringLiteral("country"), QStringLiteral("Spain")}}));
    }

    void tapWhileConnectingDoesNothing() {
        open();
        // Slows the status change down so that the taps below land while the first connect is
        // still running.
        plugin->statusChangeDelay = 300ms;
        launch(d->_onCountryTap(country(QStringLiteral("ES"))));
        QTRY_VERIFY(d->_changingConnection);
        launch(d->_onCountryTap(country(QStringLiteral("FR"))));
        launch(d->_connectRandom());
        // The main button and the other rows do nothing meanwhile either.
        d->mainButtonPressed();
        d->countryRowTapped(country(QStringLiteral("FR")));
        QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection && d->_status == TunnelStatus::connected, 10000);
        // One request is not enough as proof, since a later tap could have taken the first one's
        // place; the body must therefore still name ES.
        QCOMPARE(server->requestsTo(QStringLiteral("/veldra/conf/")).size(), 1);
        QCOMPARE(QJsonDocument::fromJson(server->requestsTo(QStringLiteral("/veldra/conf/")).first().body)
                     .object()
                     .value(QStringLiteral("country"))
                     .toString(),
                 QStringLiteral("ES"));
    }

    // These lists leave out restricted_to_free and free, and such countries count as available;
    // only locked blocks one here. With ES connected and DE locked, FR is the only other choice in
    // the first row. In the second row ES is the only one left, so it is picked again rather than
    // reporting an empty list.
    void randomPick_data() {
        QTest::addColumn<QByteArray>("countries");
        QTest::addColumn<QString>("connected"); // "" = none
        QTest::addColumn<QString>("pick");      // "" = no connect, message box
        QTest::newRow("never a blocked one, other than the current")
            << QByteArray("{\"countries\":[{\"code\":\"ES\",\"name\":\"Spain\"},{\"code\":\"DE\",\"name\":"
                          "\"Germany\","
                          "\"locked\":true},{\"code\":\"FR\",\"name\":\"France\"}]}")
            << "ES"
            << "FR";
        QTest::newRow("only the current one")
            << QByteArray("{\"countries\":[{\"code\":\"ES\",\"name\":\"Spain\"},{\"code\":\"DE\",\"name\":"
                          "\"Germany\","
                          "\"locked\":true}]}")
            << "ES"
            << "ES";
        QTest::newRow("none available")
            << QByteArray("{\"countries\":[{\"code\":\"DE\",\"name\":\"Germany\",\"locked\":true}]}") << ""
            << "";
    }
    void randomPick() {
        QFETCH(QByteArray, countries);
        QFETCH(QString, connected);
        QFETCH(QString, pick);
        server->on("GET", "/veldra/countries/", StubServer::Reply{200, countries});
        // Not open(), which waits for the four entries of the usual list and would time out with
        // these shorter ones.
        start();
        QTRY_VERIFY(d->_startGuardDone && !d->_countriesLoading && !d->_countries.isEmpty());
        if (!connected.isEmpty()) connectTo(connected);
        // Clears the recorded requests so that the connect made above does not count as a pick.
        // The answers have to be set again afterwards, the ping included.
        server->reset();
        server->on("GET", "/api/ping/", StubServer::Reply{200, "{}"});
        server->on("GET", "/veldra/countries/", StubServer::Reply{200, countries});
        server->on("POST", "/veldra/conf/", StubServer::Reply{200, confFor("203.0.113.2:51820")});
        server->on("GET", "/ip/", StubServer::Reply{200, "{\"ip\":\"1.2.3.4\"}"});
        if (pick.isEmpty()) {
            launch(d->_connectRandom());
            QTRY_COMPARE(d->_statusError, tr_(QStringLiteral("veldra.dashboard.countries.empty")));
            QVERIFY(server->requestsTo(QStringLiteral("/veldra/conf/")).isEmpty());
            return;
        }
        QStringList picks;
        // Several rounds, because a single random pick could be right by luck. With ES connected
        // and FR as the only alternative, the picks must run FR, ES, FR, ES.
        for (int i = 0; i < 4; ++i) {
            const qsizetype before = server->requestsTo(QStringLiteral("/veldra/conf/")).size();
            launch(d->_connectRandom());
            // The request has to be seen first. The tunnel is still connected from the round
            // before, so waiting for the connected status alone could pass before this pick had
            // begun.
            QTRY_COMPARE(server->requestsTo(QStringLiteral("/veldra/conf/")).size(), before + 1);
            QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection && d->_status == TunnelStatus::connected, 10000);
            picks << QJsonDocument::fromJson(server->requestsTo(QStringLiteral("/veldra/conf/")).last().body)
                         .object()
                         .value(QStringLiteral("country"))
                         .toString();
        }
        QVERIFY(!picks.contains(QStringLiteral("DE")));
        // Each pick differs from the country connected before it, when it can.
        QCOMPARE(picks.first(), pick);
        if (pick != connected)
            for (int i = 1; i < picks.size(); ++i)
                QVERIFY(picks[i] != picks[i - 1]);
    }

    void reconnectsAfterADropOnly() {
        open();
        connectTo(QStringLiteral("ES"));
        const int connects = plugin->count(QStringLiteral("connect"));
        // A user's disconnect: no reconnection.
        launch(d->_disconnect());
        QTRY_VERIFY(!d->_disconnectingNow);
        // Leaves time for an unwanted reconnection to show itself before the connects are counted.
        test::spin(200);
        QCOMPARE(plugin->count(QStringLiteral("connect")), connects);
        QCOMPARE(d->_status, TunnelStatus::disconnected);

        // Up again, then the tunnel drops by itself.
        connectTo(QStringLiteral("FR"));
        const int before = plugin->count(QStringLiteral("connect"));
        // Waits until the connect's own transition is over, so that the status set next is seen as
        // a drop and not as part of that change.
        QTRY_VERIFY(!VpnTransition::active.value());
        plugin->setStatus(QStringLiteral("disconnected"));
        // Either sign will do: with shortened waits the reconnection may already have reached the
        // plug-in by the time the flag is looked at.
        QTRY_VERIFY(d->_autoReconnecting || plugin->count(QStringLiteral("connect")) > before);
        QTRY_VERIFY_WITH_TIMEOUT(!d->_autoReconnecting && d->_status == TunnelStatus::connected, 10000);
        QCOMPARE(plugin->count(QStringLiteral("connect")), before + 1);
        QCOMPARE(d->_country, QStringLiteral("fr"));
        QVERIFY(!d->_statusError); // the banner went away

        // With the setting off, a drop stays down.
        test::await(VeldraSettingsPrefs::setAutoReconnectLast(false));
        QTRY_VERIFY(!VpnTransition::active.value());
        plugin->setStatus(QStringLiteral("disconnected"));
        QTRY_COMPARE(d->_status, TunnelStatus::disconnected);
        test::spin(200);
        QCOMPARE(plugin->count(QStringLiteral("connect")), before + 1);
    }

    void statisticsBaseline() {
        open();
        // Set before the connect so that the first reading becomes the base: 5000 received and
        // 3000 sent already lie on the counters and must not count for this session.
        plugin->stats = {{QStringLiteral("rxBytes"), 5000}, {QStringLiteral("txBytes"), 3000}};
        connectTo(QStringLiteral("ES"));
        QTRY_VERIFY(d->_baselineSet);
        QCOMPARE(d->_rxBase, 5000);
        plugin->stats = {{QStringLiteral("rxBytes"), 9000}, {QStringLiteral("txBytes"), 4000}};
        // 9000 - 5000 = 4000 received and 4000 - 3000 = 1000 sent.
        QTRY_COMPARE(d->sessionRx(), 4000);
        QCOMPARE(d->sessionTx(), 1000);

        // Section change and background keep counting from the same base.
        d->_onSelect(VeldraSection::settings);
        // Leaving the home section stops the loop at once, but the base stays: after the return
        // and the trip to the background, 10000 - 5000 gives 5000, not a count from zero.
        QVERIFY(!d->statsLoopRunning());
        d->_onSelect(VeldraSection::home);
        QTRY_VERIFY(d->statsLoopRunning());
        d->onLifecycleChanged(false); // the view forwards the application's life cycle
        QTRY_VERIFY(!d->statsLoopRunning());
        d->onLifecycleChanged(true);
        plugin->stats = {{QStringLiteral("rxBytes"), 10000}, {QStringLiteral("txBytes"), 4500}};
        QTRY_COMPARE(d->sessionRx(), 5000);
        QCOMPARE(d->_rxBase, 5000);

        // Counters going backwards start a new base.
        plugin->stats = {{QStringLiteral("rxBytes"), 100}, {QStringLiteral("txBytes"), 50}};
        // A reading of 100 after one of 10000 cannot belong to the same count, so it becomes the
        // base itself and the session shows 0 instead of a negative amount.
        QTRY_COMPARE(d->_rxBase, 100);
        QCOMPARE(d->sessionRx(), 0);

        // Another session id: a new base even though the counters grew.
        plugin->stats = {{QStringLiteral("rxBytes"), 800}, {QStringLiteral("txBytes"), 400}};
        QTRY_COMPARE(d->sessionRx(), 700);
        // The counters stay at 800 while only the id changes, so the new base of 800 can come from
        // nothing but the id. Just before, the session stood at 800 - 100 = 700.
        d->_sessionId = 43;
        QTRY_COMPARE(d->_rxBase, 800);
        QCOMPARE(d->sessionRx(), 0);
    }

    void noInternetVerdictWaitsForTheTransition() {
        open();
        QVERIFY(!d->_internetBlocked);
        plugin->statusChangeDelay = 200ms;
        launch(d->_onCountryTap(country(QStringLiteral("ES"))));
        // Going offline only after the plug-in has been called lets the configuration request
        // finish first and puts the loss of internet inside the transition.
        QTRY_COMPARE(plugin->count(QStringLiteral("connect")), 1); // the tunnel is coming up
        online = false; // the poll and the connectivity change say "no internet" now
        tp->connectivity->setKinds({NetworkKind::ethernet, NetworkKind::wifi});
        // While a tunnel comes up, a failed probe may be the work of the change itself. The
        // verdict is therefore only noted, and neither the blocked flag nor the overlay may appear
        // yet.
        QTRY_VERIFY(d->_deferredInternetBlock);
        QVERIFY(!d->_internetBlocked);
        QVERIFY(!d->showNoInternetOverlay());
        QTRY_VERIFY_WITH_TIMEOUT(!d->_changingConnection, 10000);
        // Once the change is over (the flag settles), the probe runs again.
        QTRY_VERIFY_WITH_TIMEOUT(d->_internetBlocked, 10000);
        QVERIFY(!d->_deferredInternetBlock);
        QVERIFY(d->showNoInternetOverlay());
        QVERIFY(!d->statsLoopRunning());
        // A tap now only toasts.
        launch(d->_onCountryTap(country(QStringLiteral("FR"))));
        QTRY_COMPARE(toasts.size(), 1);
        // The tunnel to ES is still the current one: a tap while blocked must neither start a
        // switch nor clear the country.
        QCOMPARE(d->_country, QStringLiteral("es"));
        // Back online: a wired-only report probes and frees the screen.
        online = true;
        tp->connectivity->setKinds({NetworkKind::ethernet});
        QTRY_VERIFY(!d->_internetBlocked);
    }

    void sectionLoader() {
        open();
        d->_onSelect(VeldraSection::settings);
        // Checked without waiting, since the loader must be up as soon as the section changes.
        QVERIFY(d->_sectionLoading);
        QVERIFY(!d->_userDataLoading);
        QTRY_VERIFY(!d->_sectionLoading);      // 650 ms / 20
        d->_onSelect(VeldraSection::settings); // same section: no loader
        QVERIFY(!d->_sectionLoading);
        // A section that is not shown must leave the current one in place instead of leading to an
        // empty page.
        d->_onSelect(VeldraSection::diagnosticLogs); // never shown
        QCOMPARE(d->_section, VeldraSection::settings);
        d->_onSelect(VeldraSection::userData);
        // This section has a loading flag of its own, which ends when the view calls
        // onUserDataLoaded() and not after a fixed time.
        QVERIFY(d->_userDataLoading);
        d->onUserDataLoaded();
        QVERIFY(!d->_userDataLoading);
        // Back home refreshes the countries.
        const int before = server->requestsTo(QStringLiteral("/veldra/countries/")).size();
        d->_onSelect(VeldraSection::home);
        QTRY_COMPARE(server->requestsTo(QStringLiteral("/veldra/countries/")).size(), before + 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// below, after the class; without it the test would not link.
QTEST_MAIN(VeldraDashboardFlowsTest)
#include "veldra_dashboard_flows_test.moc"
