// The Veldra dashboard as the user meets it: the real view, its sidebar, its
// cards and its covers, driven by clicks against a scripted tunnel plug-in
// and a stub back end. The flows themselves are tested without widgets in
// veldra_dashboard_flows_test.cpp.
#include "account/user_data_section.h"
#include "core/async.h"
#include "core/durations.h"
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_sidebar.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows.h"
#include "pages/veldra_dashboard/veldra_message_box.h"
#include "pages/veldra_dashboard/veldra_stats_card.h"
#include "pages/veldra_dashboard/veldra_status_card.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "tunnel/vpn_transition.h"
#include "veldra/veldra_service.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"
#include "widgets/no_internet_overlay.h"
#include "widgets/protection_block_notice.h"

#include <QLabel>
#include <QToolButton>
#include <QtTest>

namespace {
const QByteArray kViewConf =
    "{\"conf\":\"[Interface]\\nPrivateKey = UFJJVkFURS1LRVktVkFMVUU=\\nAddress = 10.66.66.2/32\\n"
    "[Peer]\\nPublicKey = cHVibGlj\\nAllowedIPs = 0.0.0.0/0\\nEndpoint = 203.0.113.2:51820\\n\","
    "\"veldra_zorvik_id\":42}";
const QByteArray kViewCountries = "{\"countries\":[{\"code\":\"ES\",\"name\":\"Spain\",\"free\":true},"
                                  "{\"code\":\"FR\",\"name\":\"France\",\"free\":true}]}";
const QByteArray kViewProfile = R"({"email":"ana@quelta.test","first_name":"Ana","last_name":"Souto"})";
} // namespace

class VeldraDashboardViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<TestPlatform> tp;
    std::shared_ptr<FakeTunnelPlugin> plugin;
    std::unique_ptr<ScopedDurations> durations;
    QPointer<VeldraDashboard> d;
    bool online = true;
    QString echoIp = QStringLiteral("198.51.100.2");

    VeldraCountriesCard *countriesCard() const { return d->findChild<VeldraCountriesCard *>(); }
    QWidget *loaderCover() const { return d->findChild<DashboardCovers *>()->loaderCover(); }
    NoInternetOverlay *overlay() const { return d->findChild<NoInternetOverlay *>(); }
    void clickSection(VeldraSection section) {
        QToolButton *b = d->findChild<DashboardSidebar *>()->buttonAt(int(section));
        QVERIFY(b && b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void clickRow(const QString &code) {
        for (auto *row : countriesCard()->rows())
            if (row->country().code == code) {
                QTest::mouseClick(row, Qt::LeftButton);
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no row for ") + code));
    }
    void open() {
        d = new VeldraDashboard;
        d->resize(1180, 760);
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        // The first start of a process is slow on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(countriesCard()->rows().size(), 2, 20000);
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        for (const char *path : {"/api/ping/", "/veldra/countries/", "/ip/", "/api/me/"})
            server->route("GET", QString::fromLatin1(path));
        server->route("POST", QStringLiteral("/veldra/conf/"));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        durations = std::make_unique<ScopedDurations>(Durations::scaled(20));
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok"));
        tp->settings->ipEchoUrl = server->baseUrl() + QStringLiteral("/ip/");
        tp->install();
        plugin = std::make_shared<FakeTunnelPlugin>();
        tp->installTunnel(plugin);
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
        server->on("GET", "/veldra/countries/", StubServer::Reply{200, kViewCountries});
        server->on("POST", "/veldra/conf/", StubServer::Reply{200, kViewConf});
        server->on("GET", "/ip/", [this](const StubServer::Request &) {
            return StubServer::Reply{200, "{\"ip\":\"" + echoIp.toUtf8() + "\"}"};
        });
        server->on("GET", "/api/me/", StubServer::Reply{200, kViewProfile});
        auto &h = VeldraDashboard::hooks();
        h.toast = [](const QString &) {};
        h.upgradeDialog = [](QString) -> QCoro::Task<void> { co_return; };
        h.openTopMenu = [](QWidget *) {};
    }
    void cleanup() {
        delete d;
        test::spin(50); // let abandoned flows see the guard
        VeldraDashboard::hooks() = {};
        plugin.reset();
        tp.reset();
        durations.reset();
    }

    // The user-data section is made once and kept: going back to it must not
    // wait again for a load that already happened, and a load that fails must
    // not leave the loader up either. In both cases the top bar and sidebar
    // stay usable.
    void userDataLoaderAlwaysGoes_data() {
        QTest::addColumn<int>("profileStatus");
        QTest::newRow("profile loads") << 200;
        QTest::newRow("profile refused") << 500;
    }
    void userDataLoaderAlwaysGoes() {
        QFETCH(int, profileStatus);
        server->on("GET", "/api/me/",
                   StubServer::Reply{profileStatus, profileStatus == 200 ? kViewProfile : "{}"});
        open();
        QVERIFY(!loaderCover()->isVisible());
        for (int visit = 1; visit <= 3; ++visit) {
            clickSection(VeldraSection::userData);
            QTRY_VERIFY(d->findChild<UserDataSection *>() && d->findChild<UserDataSection *>()->isVisible());
            QTRY_VERIFY2(!loaderCover()->isVisible(), qPrintable(QStringLiteral("visit %1").arg(visit)));
            clickSection(VeldraSection::home);
            QTRY_VERIFY(!loaderCover()->isVisible());
            QTRY_VERIFY(countriesCard()->isVisible());
        }
        // The profile was asked for once: the section was kept.
        QCOMPARE(server->requestsTo(QStringLiteral("/api/me/")).size(), 1);
    }

    // The no-internet overlay of a connected tunnel offers the plan's own
    // disconnect button, which disconnects.
    void noInternetOverlayDisconnects() {
        open();
        clickRow(QStringLiteral("ES"));
        auto *status = d->findChild<VeldraStatusCard *>();
        QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                                  tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!VpnTransition::active.value(), 10000);
        online = false;
        tp->connectivity->setKinds({NetworkKind::none});
        QTRY_VERIFY(overlay()->isVisible());
        BusyButton *disconnect = overlay()->disconnectButton();
        QVERIFY(disconnect->isVisible());
        QCOMPARE(disconnect->label(), tr_(QStringLiteral("veldra.dashboard.home.btn_disconnect")));
        QTest::mouseClick(disconnect, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(plugin->count(QStringLiteral("disconnect")), 1, 10000);
        QTRY_COMPARE(status->titleLabel()->text(),
                     tr_(QStringLiteral("veldra.dashboard.home.vpn_disconnected")));
        QTRY_VERIFY(!overlay()->disconnectButton()->isVisible()); // only offered while connected
    }

    // A connect fails under a full tunnel: the helper keeps its kill switch
    // with no tunnel, the status reads "disconnected", and the screen says
    // why nothing gets through, above the connect error, with both ways out.
    // The helper may fail the connect itself, or the tunnel may never come
    // up: then the flow gives the connect up, and giving up must keep the
    // block too (no plain disconnect, which would send everything in clear).
    // Connect again: the country tried before comes up and the notice goes.
    // Turn the protection off: an explicit disconnect reaches the plug-in
    // (the failed connect's own clean-up sent none) and the notice goes.
    void failedConnectStatesTheBlock_data() {
        QTest::addColumn<bool>("timesOut");
        QTest::addColumn<bool>("connectAgain");
        QTest::newRow("helper fails it, connect again") << false << true;
        QTest::newRow("helper fails it, turn protection off") << false << false;
        QTest::newRow("never comes up, connect again") << true << true;
        QTest::newRow("never comes up, turn protection off") << true << false;
    }
    void failedConnectStatesTheBlock() {
        QFETCH(bool, timesOut);
        QFETCH(bool, connectAgain);
        if (timesOut) {
            plugin->fullTunnel = true;
            plugin->statusAfterConnect = QStringLiteral("connecting");
        } else {
            plugin->failNextConnectUnderBlock();
        }
        open();
        ProtectionBlockNotice *notice = d->protectionNotice();
        QVERIFY(!notice->isVisible());
        clickRow(QStringLiteral("ES"));
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        auto *status = d->findChild<VeldraStatusCard *>();
        auto *message = d->findChild<VeldraMessageBox *>();
        QTRY_VERIFY(!d->flows()->_changingConnection);
        QCOMPARE(status->titleLabel()->text(), tr_(QStringLiteral("veldra.dashboard.home.vpn_disconnected")));
        QCOMPARE(notice->titleLabel()->text(), tr_(QStringLiteral("vpn_errors.blocked_title")));
        QCOMPARE(notice->textLabel()->text(), tr_(QStringLiteral("vpn_errors.blocked_text")));
        QCOMPARE(status->statusBadge()->text(), tr_(QStringLiteral("vpn_errors.blocked_badge")));
        QVERIFY(message->isVisible()); // the connect's own error stays beside it
        QCOMPARE(plugin->count(QStringLiteral("disconnect")), 0);
        QCOMPARE(plugin->count(QStringLiteral("abandonConnect")), timesOut ? 1 : 0);
        QVERIFY(VeldraVpnService::blocking());
        plugin->statusAfterConnect = QStringLiteral("connected");
        QVERIFY(!overlay()->isVisible());
        // Every section shows it.
        clickSection(VeldraSection::settings);
        QTRY_VERIFY(!loaderCover()->isVisible());
        QVERIFY(notice->isVisible());
        clickSection(VeldraSection::home);
        QTRY_VERIFY(!loaderCover()->isVisible());
        if (const QString dir = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            test::spin(150);
            QVERIFY(d->window()->grab().save(dir + QStringLiteral("/veldra-blocked.png")));
        }

        BusyButton *reconnect = notice->reconnectButton();
        BusyButton *turnOff = notice->turnOffButton();
        QVERIFY(reconnect->isVisible() && reconnect->isEnabled());
        QVERIFY(turnOff->isVisible() && turnOff->isEnabled());
        QTest::mouseClick(connectAgain ? static_cast<QWidget *>(reconnect) : turnOff, Qt::LeftButton);
        if (connectAgain) {
            QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                                      tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")), 10000);
            QCOMPARE(plugin->count(QStringLiteral("connect")), 2);
            QCOMPARE(d->flows()->_country.value_or(QString()), QStringLiteral("es"));
            QCOMPARE(plugin->count(QStringLiteral("disconnect")), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(plugin->count(QStringLiteral("disconnect")), 1, 10000);
            QCOMPARE(plugin->count(QStringLiteral("connect")), 1);
        }
        QTRY_VERIFY(!notice->isVisible());
        QVERIFY(!VeldraVpnService::blocking());
        QTRY_VERIFY_WITH_TIMEOUT(!d->flows()->_changingConnection && !d->flows()->_disconnectingNow, 10000);
        QVERIFY(!notice->isVisible());
    }

    // A connected tunnel drops and the reconnect fails while the kill switch
    // holds: nothing reaches the address echo, so the card must not go on
    // showing the exit's address, its server or the country's check mark as
    // if they were the user's. Connect again brings them back.
    void dropUnderBlockLeavesNoStaleFigures() {
        open();
        echoIp = QStringLiteral("203.0.113.2");
        clickRow(QStringLiteral("ES"));
        auto *status = d->findChild<VeldraStatusCard *>();
        QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                                  tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(status->publicIpValue()->text(), QStringLiteral("203.0.113.2"), 10000);
        QCOMPARE(status->serverValue()->text(), QStringLiteral("203.0.113.2:51820"));
        auto esRow = [this] {
            for (auto *row : countriesCard()->rows())
                if (row->country().code == QStringLiteral("ES")) return row;
            return static_cast<VeldraCountryRow *>(nullptr);
        };
        QCOMPARE(esRow()->trailing(), QStringLiteral("check"));
        QTRY_VERIFY_WITH_TIMEOUT(!VpnTransition::active.value(), 10000);

        // The drop: the helper keeps the block, the automatic reconnect fails.
        plugin->failNextConnectUnderBlock();
        plugin->setBlocking(true);
        plugin->setStatus(QStringLiteral("disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(d->protectionNotice()->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(plugin->pendingSteps(QStringLiteral("connect")), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!d->flows()->_autoReconnecting && !d->flows()->_changingConnection, 10000);
        QCOMPARE(status->titleLabel()->text(), tr_(QStringLiteral("veldra.dashboard.home.vpn_disconnected")));
        QCOMPARE(status->publicIpValue()->text(), QStringLiteral("-"));
        QCOMPARE(status->serverValue()->text(), QStringLiteral("-"));
        QVERIFY2(esRow()->trailing() != QStringLiteral("check"), qPrintable(esRow()->trailing()));

        QTest::mouseClick(d->protectionNotice()->reconnectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                                  tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")), 10000);
        QTRY_VERIFY(!d->protectionNotice()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(status->publicIpValue()->text(), QStringLiteral("203.0.113.2"), 10000);
        QCOMPARE(status->serverValue()->text(), QStringLiteral("203.0.113.2:51820"));
        QCOMPARE(esRow()->trailing(), QStringLiteral("check"));
    }

    void screensShowTheState();
};

// What the screen shows in its main states; with QUELTA_SCREENSHOT_DIR set it
// also writes them as PNG files (scripts/screenshots-veldra).
void VeldraDashboardViewTest::screensShowTheState() {
    const QString dir = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR");
    auto shot = [&](const QString &name) {
        test::spin(150);
        if (!dir.isEmpty())
            QVERIFY(d->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    };
    open();
    auto *status = d->findChild<VeldraStatusCard *>();
    auto *stats = d->findChild<VeldraStatsCard *>();
    auto *message = d->findChild<VeldraMessageBox *>();
    QTRY_COMPARE(status->titleLabel()->text(), tr_(QStringLiteral("veldra.dashboard.home.vpn_disconnected")));
    QCOMPARE(status->subtitleLabel()->text(), tr_(QStringLiteral("veldra.dashboard.home.pick_country_hint")));
    QCOMPARE(status->serverValue()->text(), QStringLiteral("-"));
    QCOMPARE(status->statusBadge()->text(), tr_(QStringLiteral("veldra.dashboard.home.badge_unprotected")));
    QVERIFY(!message->isVisible());
    shot(QStringLiteral("veldra-disconnected"));

    echoIp = QStringLiteral("203.0.113.2");
    plugin->stats = {{QStringLiteral("rxBytes"), 1000}, {QStringLiteral("txBytes"), 500}};
    clickRow(QStringLiteral("ES"));
    QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                              tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")), 10000);
    plugin->stats = {{QStringLiteral("rxBytes"), 1000 + 3 * 1048576},
                     {QStringLiteral("txBytes"), 500 + 250 * 1024}};
    QTRY_COMPARE(stats->sessionValue()->text(), QString::fromUtf8("↓ 3.0 MB   ↑ 250 KB"));
    QTRY_COMPARE(status->publicIpValue()->text(), QStringLiteral("203.0.113.2"));
    QCOMPARE(status->subtitleLabel()->text(), trf_(QStringLiteral("veldra.dashboard.home.country_line"),
                                                   {{QStringLiteral("country"), QStringLiteral("Spain")}}));
    QCOMPARE(status->serverValue()->text(), QStringLiteral("203.0.113.2:51820"));
    QCOMPARE(status->mainButton()->label(), tr_(QStringLiteral("veldra.dashboard.home.btn_disconnect")));
    // The country's row carries the check-mark.
    QTRY_VERIFY([this] {
        for (auto *row : countriesCard()->rows())
            if (row->country().code == QLatin1String("ES")) return row->trailing() == QLatin1String("check");
        return false;
    }());
    shot(QStringLiteral("veldra-connected"));

    // A connect that fails shows the message box with its retry action.
    QTest::mouseClick(status->mainButton(), Qt::LeftButton); // disconnect
    QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                              tr_(QStringLiteral("veldra.dashboard.home.vpn_disconnected")), 10000);
    server->on("POST", "/veldra/conf/", StubServer::Reply{200, R"({"conf":" "})"});
    clickRow(QStringLiteral("FR"));
    QTRY_VERIFY_WITH_TIMEOUT(message->isVisible(), 10000);
    QVERIFY(message->actionButton()->isVisible());
    shot(QStringLiteral("veldra-error"));
    server->on("POST", "/veldra/conf/", StubServer::Reply{200, kViewConf});
    QTest::mouseClick(message->actionButton(), Qt::LeftButton); // retry: the same country
    QTRY_COMPARE_WITH_TIMEOUT(status->titleLabel()->text(),
                              tr_(QStringLiteral("veldra.dashboard.home.vpn_connected")), 10000);
    QVERIFY(!message->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(!VpnTransition::active.value(), 10000);
    online = false;
    tp->connectivity->setKinds({NetworkKind::none});
    QTRY_VERIFY(overlay()->isVisible());
    shot(QStringLiteral("veldra-no-internet"));
    online = true;
    QTest::mouseClick(overlay()->retryButton(), Qt::LeftButton);
    QTRY_VERIFY(!overlay()->isVisible());

    clickSection(VeldraSection::settings);
    QTRY_VERIFY(!loaderCover()->isVisible());
    test::spin(300);
    shot(QStringLiteral("veldra-settings"));
}

QTEST_MAIN(VeldraDashboardViewTest)
#include "veldra_dashboard_view_test.moc"
