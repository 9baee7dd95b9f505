// The Quelta dashboard with its real top bar, sidebar, sections and covers:
// the section loader, the home panels and their errors, the log-out order
// (the watchdog stops before the tunnel goes down), the user's own stop
// holding back the automatic reconnection, and the no-internet overlay's
// disconnect.
#include "dashboard/dashboard_covers.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/dashboard_top_bar.h"
#include "i18n/i18n.h"
#include "pages/quelta_dashboard/add_client_dialog.h"
#include "pages/quelta_dashboard/client_card_pro.h"
#include "pages/quelta_dashboard/connected_users_pro.h"
#include "pages/quelta_dashboard/edit_client_dialog.h"
#include "pages/quelta_dashboard/quelta_clients_flows.h"
#include "pages/quelta_dashboard/quelta_clients_section.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/quelta_dashboard/quelta_dashboard_flows.h"
#include "pages/quelta_dashboard/quelta_form_field.h"
#include "pages/quelta_dashboard/quelta_home_section.h"
#include "pages/quelta_dashboard/quelta_settings_section.h"
#include "pages/quelta_dashboard/seg_btn.h"
#include "pages/quelta_dashboard/system_status_compact.h"
#include "quelta_fixture.h"
#include "widgets/app_error_banner.h"
#include "widgets/busy_button.h"
#include "widgets/no_internet_overlay.h"
#include "widgets/protection_block_notice.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using Step = FakeTunnelPlugin::Step;

// Clicks through a real QueltaDashboard while a scripted server answers its requests and a fake
// tunnel plugin records its connects and disconnects, so no network or root is needed. For each
// test, init builds a fresh fixture and the navigation hooks, the test prepares preferences,
// plugin answers or a connection, and open() then shows the dashboard and waits for its first
// loads. That order matters, because the dashboard acts on what it finds at start. Results are
// read from the widgets, the flows' state, the plugin's call counts and the process-wide watchdog
// and connection state.
class QueltaDashboardTest : public QObject {
    Q_OBJECT
    ScriptedServer server;
    std::unique_ptr<QueltaFixture> f;
    // Becomes null by itself when the dashboard is deleted, so cleanup's delete leaves no dangling
    // pointer for the next test.
    QPointer<QueltaDashboard> d;
    // Counts goToLogin calls, which stand in for leaving to the login page; the log-out test waits
    // on it.
    int logins = 0;

    // Returns once the TV check, the internet check and the first home load have each given a
    // result. Tests that change a server answer afterwards therefore know that the first load used
    // the old one.
    void open() {
        d = new QueltaDashboard;
        d->resize(1280, 860);
        d->show();
        QTRY_VERIFY(d->flows()->_isTv.has_value());
        QTRY_VERIFY(d->flows()->_internetKnown);
        QTRY_VERIFY(!d->flows()->_homeLoading);
    }
    // The enum value doubles as the button's index in the sidebar, so the order of QueltaSection
    // and of the buttons must agree.
    void select(QueltaSection s) { QTest::mouseClick(d->sidebar()->buttonAt(int(s)), Qt::LeftButton); }
    bool loaderShown() const { return d->covers()->loaderCover()->isVisible(); }
    // Connects beneath the UI, before a dashboard exists. Checking for monitoring here gives the
    // later idle checks their meaning: the state must really have changed.
    void connectHere(qint64 id) {
        test::await(QueltaConn::connectClient(id, false));
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::monitoring);
    }

private slots:
    // Paths are registered once on the server shared by the tests; init sets the /api/me/ answer
    // again for every test.
    void initTestCase() {
        QueltaFixture::routes(server, {5, 6, 7});
        server.route("GET", QStringLiteral("/api/me/"));
    }
    void init() {
        f = std::make_unique<QueltaFixture>(server);
        // This answer has to come late: sectionsSwitchBehindTheLoader expects the user data to be
        // still loading when the section switch is already over. A quick answer would break that
        // check.
        server.on("GET", QStringLiteral("/api/me/"),
                  StubServer::Reply{200, R"({"email":"quelta@example.org","first_name":"Q"})",
                                    "application/json", 300});
        logins = 0;
        QueltaDashboard::hooks().goToLogin = [this] { ++logins; };
        QueltaDashboard::hooks().openTopMenu = [](QWidget *) {};
    }
    // The dashboard goes before the fixture it works against. The hooks outlive a single test and
    // hold a lambda that captures this object, so they are emptied too.
    void cleanup() {
        delete d;
        QueltaDashboard::hooks() = {};
        f.reset();
    }

    void sectionsSwitchBehindTheLoader() {
        open();
        QVERIFY(!loaderShown());
        select(QueltaSection::settings);
        // A plain QVERIFY on purpose: the loader must be up as soon as the click returns, before
        // the event loop gets to run again.
        QVERIFY(loaderShown());
        QTRY_VERIFY(!loaderShown());
        QVERIFY(qobject_cast<QueltaSettingsSection *>(d->currentSection()));
        // The same section again: no loader, back to the top.
        select(QueltaSection::settings);
        QVERIFY(!loaderShown());

        // The user data section keeps the loader until it has loaded (its
        // answer comes later than the 650 ms, shrunk).
        select(QueltaSection::userData);
        QVERIFY(loaderShown());
        QTRY_VERIFY(!d->flows()->_switching);
        // The switch is finished but the data is not there, so at this moment the pending load
        // alone keeps the loader up.
        QVERIFY(d->flows()->_userDataLoading);
        QVERIFY(loaderShown());
        QTRY_VERIFY(!loaderShown());

        // Clients: its timers run only while it is shown.
        select(QueltaSection::VPNclients);
        QTRY_VERIFY(d->clientsSection() && d->clientsSection()->flows()->timersRunning());
        select(QueltaSection::home);
        // The section object survives the switch to home, so stopped timers are what keeps a
        // hidden clients section quiet.
        QVERIFY(!d->clientsSection()->flows()->timersRunning());
        QVERIFY(d->flows()->refreshRunning());
        d->hide();
        QVERIFY(!d->flows()->refreshRunning());
    }

    void homeShowsStatusAndUsers() {
        // Recording starts with an empty journal before open(), since the local address checked
        // below is written while the dashboard starts.
        AppGroupBridge::recording = true;
        AppGroupBridge::journal.clear();
        open();
        auto *status = d->home()->statusPanel();
        QCOMPARE(status->badgeText(), tr_("quelta.dashboard.home.online_badge"));
        QCOMPARE(status->valueOf("quelta.dashboard.home.metric_load"), QStringLiteral("0.42"));
        QCOMPARE(status->valueOf("quelta.dashboard.home.metric_ip"), QStringLiteral("203.0.113.9"));
        QCOMPARE(status->columns(), 2); // the status panel is narrower than 760 px beside the users
        QVERIFY(d->home()->sideBySide());
        auto *users = d->home()->usersPanel();
        QCOMPARE(users->userCards().size(), 2);
        // Two user cards but a count of 1: the pill counts the users online, not the cards listed.
        QCOMPARE(users->pillText(), trf_("quelta.dashboard.home.users_online", {{"count", "1"}}));
        QVERIFY(AppGroupBridge::journal.contains(QStringLiteral("wd_local_ip=192.168.1.20")));
        AppGroupBridge::recording = false;
        // At 1280 px the two panels sit side by side; at 800 px they no longer do. The check
        // retries because the new layout may need the event loop.
        d->resize(800, 860);
        QTRY_VERIFY(!d->home()->sideBySide());
    }

    void homeErrorsShowOnlyForVisibleLoads() {
        open();
        // Set after open(), so the 0.42 checked below comes from the first, successful load and
        // must outlive the failing one.
        server.on("GET", QStringLiteral("/api/quelta/system-status/"), StubServer::Reply{500, "down"});
        // The silent refresh keeps the data and shows nothing.
        test::await(d->flows()->_loadAll(true));
        QVERIFY(!d->home()->errorBanner());
        QCOMPARE(d->home()->statusPanel()->valueOf("quelta.dashboard.home.metric_load"),
                 QStringLiteral("0.42"));
        // F5 starts a load that is not silent, so the same 500 answer now raises the banner.
        QTest::keyClick(d, Qt::Key_F5);
        QTRY_VERIFY(d->home()->errorBanner() && d->home()->errorBanner()->isVisible());
        QCOMPARE(d->home()->errorBanner()->message(), tr_("quelta.dashboard.home.error_load"));
        QTest::mouseClick(d->home()->errorBanner()->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!d->home()->errorBanner());
    }

    // Log-out: the watchdog stops before the tunnel goes down; the marks and
    // the active client go, the last client stays, the reconnection re-arms.
    void logoutStopsTheWatchdogFirst() {
        connectHere(5);
        open();
        // Keeps the watchdog's state at the moment of the first disconnect. Looking after the
        // log-out would not show the order, as the watchdog is idle by then either way; later
        // disconnects do not overwrite the value.
        std::optional<QueltaWatchdogState> atDisconnect;
        f->plugin->onCall = [&](const FakeTunnelPlugin::Call &c) {
            if (c.op == QLatin1String("disconnect") && !atDisconnect)
                atDisconnect = QueltaWatchdogService::state();
        };
        QTest::mouseClick(d->topBar()->logoutButton(), Qt::LeftButton);
        QTRY_COMPARE(logins, 1);
        QCOMPARE(atDisconnect, std::optional<QueltaWatchdogState>(QueltaWatchdogState::idle));
        QVERIFY(!QueltaWatchdogService::desired());
        QCOMPARE(f->plugin->statusText, QStringLiteral("disconnected"));
        QVERIFY(f->marks().isEmpty());
        QCOMPARE(f->active(), std::nullopt);
        QCOMPARE(f->tp->prefs->getInt(QStringLiteral("quelta_last_client_15")), std::optional<qint64>(5));
        QVERIFY(!QueltaAutoReconnect::done);
        QVERIFY(!f->tp->secrets->values.contains(QStringLiteral("auth_token")));
    }

    // The automatic reconnection brings the last client back; after the
    // user's own stop it stays away, foreground returns included.
    void userStopHoldsBackTheReconnection() {
        // Stored before open(), because the dashboard's automatic reconnection takes the client to
        // bring back from here.
        f->tp->prefs->setInt(QStringLiteral("quelta_last_client_15"), 5);
        open();
        QTRY_VERIFY_WITH_TIMEOUT(f->plugin->count(QStringLiteral("connect")) == 1 &&
                                     QueltaWatchdogService::state() == QueltaWatchdogState::monitoring,
                                 10000);
        // The tunnel can be up while the reconnection still marks its client as busy; the stop is
        // clicked after that mark is gone.
        QTRY_VERIFY(!QueltaConn::autoReconnectBusyClient.value());

        select(QueltaSection::VPNclients);
        QTRY_VERIFY(d->clientsSection() && !d->clientsSection()->flows()->_loading);
        ClientCardPro *five = nullptr;
        for (auto *c : d->clientsSection()->cards())
            if (c->record().id == 5) five = c;
        QVERIFY(five);
        QTRY_VERIFY(five->stopButton()->isVisible());
        QTest::mouseClick(five->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(!d->clientsSection()->flows()->_busyClient);
        QCOMPARE(f->plugin->statusText, QStringLiteral("disconnected"));

        // Back from the background, twice: nothing reconnects.
        QueltaAutoReconnect::resetDone();
        // The reset above matters: with the done flag still set, the reconnection could stay away
        // for that reason alone, and the test would pass without proving that the user's stop
        // holds it back.
        for (int i = 0; i < 2; ++i) {
            AppLifecycle::instance().setForeground(false);
            AppLifecycle::instance().setForeground(true);
            // Nothing happening cannot be waited for, so four reconnection steps are allowed to
            // pass, enough for an unwanted attempt to show in the count.
            test::spin(Durations::get().queltaAutoReconnectStep.count() * 4);
        }
        QCOMPARE(f->plugin->count(QStringLiteral("connect")), 1);
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::idle);
        QCOMPARE(f->plugin->statusText, QStringLiteral("disconnected"));

        // Connecting again lifts the hold.
        QTest::mouseClick(five->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->clientsSection()->flows()->_busyClient, 10000);
        QCOMPARE(f->plugin->count(QStringLiteral("connect")), 2);
        QVERIFY(!test::await(QueltaConn::userSuppressedReconnect()));
    }

    void overlayDisconnect() {
        connectHere(5);
        // Offline before open(), so the first check already fails. The connection made above is
        // what makes the overlay offer its disconnect button.
        f->online = false;
        open();
        auto *overlay = d->covers()->overlay();
        QTRY_VERIFY(overlay->isVisible());
        QTRY_VERIFY(overlay->disconnectButton()->isVisible());
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY(overlay->disconnectButton()->isEnabled());
        QTest::mouseClick(overlay->disconnectButton(), Qt::LeftButton);
        QTRY_COMPARE(f->plugin->count(QStringLiteral("disconnect")), 1);
        QTRY_VERIFY(!d->flows()->_disconnecting);
        // The spinner has a minimum time, checked with a tenth of tolerance for timer jitter: a
        // minimum of 1000 ms would pass from 900. The clock starts before the click, so waiting
        // for the button can only lengthen the measured time.
        QVERIFY(clock.elapsed() >= Durations::get().queltaOverlayMinSpinner.count() * 9 / 10);
        QCOMPARE(f->plugin->statusText, QStringLiteral("disconnected"));
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::idle);
        QCOMPARE(f->active(), std::nullopt);
        // The default is true, so a missing mark fails too: this disconnect must leave an explicit
        // false for client 5, whereas a log-out empties the marks.
        QCOMPARE(f->marks().value(5, true), false);
        // Without a tunnel the overlay offers only the retry.
        QTRY_VERIFY(!overlay->disconnectButton()->isVisible());
        f->online = true;
        QTest::mouseClick(overlay->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(!overlay->isVisible());
    }

    // The automatic reconnection fails under a full tunnel: the kill switch
    // holds with no tunnel. The dashboard says so, with both ways out:
    // connect again (the last client comes up, watched) or turn the
    // protection off (watchdog stopped, an explicit disconnect, the user's
    // own stop).
    void failedConnectStatesTheBlock_data() {
        QTest::addColumn<bool>("connectAgain");
        // Each row runs with its own init and cleanup, so both ways out start from the same fresh
        // failure.
        QTest::newRow("connect again") << true;
        QTest::newRow("turn protection off") << false;
    }
    void failedConnectStatesTheBlock() {
        QFETCH(bool, connectAgain);
        f->tp->prefs->setInt(QStringLiteral("quelta_last_client_15"), 5);
        f->plugin->fullTunnel = true;
        f->plugin->setDefault(QStringLiteral("connect"),
                              Step::fail(QStringLiteral("connect_failed"), QStringLiteral("no handshake")));
        open();
        ProtectionBlockNotice *notice = d->protectionNotice();
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        // The attempts must be over before they are counted; a late retry would shift the number
        // that both branches compare against.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QueltaConn::autoReconnectBusyClient.value() && !d->flows()->autoReconnect().running(), 10000);
        const int connects = f->plugin->count(QStringLiteral("connect"));
        QVERIFY(connects >= 1);
        QCOMPARE(notice->titleLabel()->text(), tr_(QStringLiteral("vpn_errors.blocked_title")));
        // The failed attempts must not have called disconnect: giving up the protection is left to
        // the user's click.
        QCOMPARE(f->plugin->count(QStringLiteral("disconnect")), 0);
        if (const QString dir = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR"); !dir.isEmpty()) {
            test::spin(150);
            QVERIFY(d->window()->grab().save(dir + QStringLiteral("/quelta-blocked.png")));
        }

        // Connecting works again in both rows. When the protection is turned off, an unwanted
        // reconnect would thus succeed and show up in the count.
        f->plugin->setDefault(QStringLiteral("connect"), Step::ok());
        // The cast gives both arms of the conditional the common type QWidget*.
        QTest::mouseClick(connectAgain ? static_cast<QWidget *>(notice->reconnectButton())
                                       : notice->turnOffButton(),
                          Qt::LeftButton);
        if (connectAgain) {
            QTRY_VERIFY_WITH_TIMEOUT(QueltaWatchdogService::state() == QueltaWatchdogState::monitoring,
                                     10000);
            QCOMPARE(f->plugin->count(QStringLiteral("connect")), connects + 1);
            QCOMPARE(f->plugin->statusText, QStringLiteral("connected"));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f->plugin->count(QStringLiteral("disconnect")), 1, 10000);
            QTRY_VERIFY(!d->flows()->_disconnecting);
            // No further connect, while the other branch expects exactly one more.
            QCOMPARE(f->plugin->count(QStringLiteral("connect")), connects);
            QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::idle);
            QVERIFY(test::await(QueltaConn::userSuppressedReconnect()));
        }
        QTRY_VERIFY(!notice->isVisible());
    }

    void screensShowTheState();
};

// The main screens in their states; with QUELTA_SCREENSHOT_DIR set it also
// writes them as PNG files (scripts/screenshots-quelta).
void QueltaDashboardTest::screensShowTheState() {
    const QString dir = qEnvironmentVariable("QUELTA_SCREENSHOT_DIR");
    // Lets pending painting and layout run before the grab. Without a directory it just waits, so
    // the test's checks run the same way with or without pictures.
    auto shot = [&](const QString &name) {
        test::spin(200);
        if (!dir.isEmpty())
            QVERIFY(d->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    };
    // Replaced before open() so that the first load sees them. The ids match the routes registered
    // in initTestCase, and the cards are later picked by their place in this list.
    f->clients =
        QJsonArray{QueltaFixture::client(5, "office-pc"), QueltaFixture::client(6, "laptop", "admin", true),
                   QueltaFixture::client(7, "ana-phone", "invited")};
    open();
    d->resize(1280, 860);
    QTRY_COMPARE(d->home()->statusPanel()->valueOf("quelta.dashboard.home.metric_uptime"),
                 QStringLiteral("3 days"));
    // A probe that timed out on a busy machine may have raised the overlay: check again.
    launch(d->flows()->_retryInternet());
    QTRY_VERIFY(!d->flows()->showNoInternetOverlay() && !d->flows()->_retryingInternet);
    shot(QStringLiteral("quelta-home"));

    select(QueltaSection::VPNclients);
    QTRY_VERIFY(d->clientsSection() && !d->clientsSection()->flows()->_loading && !loaderShown());
    QCOMPARE(d->clientsSection()->cards().size(), 3);
    shot(QStringLiteral("quelta-clients"));

    ClientCardPro *five = d->clientsSection()->cards().value(0);
    QTest::mouseClick(five->connectButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d->clientsSection()->flows()->_busyClient && five->stopButton()->isVisible(),
                             10000);
    // Started without awaiting it; the pause after it gives the latency time to reach the card
    // before the picture.
    launch(d->clientsSection()->flows()->_updateLatencyForActive());
    test::spin(300);
    shot(QStringLiteral("quelta-clients-connected"));

    QTest::mouseClick(d->clientsSection()->addButton(), Qt::LeftButton);
    AddClientDialog *add = nullptr;
    // The assignment sits inside the condition, so each poll searches again until the dialog
    // exists and is visible.
    QTRY_VERIFY((add = d->findChild<AddClientDialog *>()) != nullptr && add->isVisible());
    QTest::mouseClick(add->inviteSegment(), Qt::LeftButton);
    // Client 7 already has this name. The dialog has to stay open after the submit, since the
    // picture and the close button still need it.
    QTest::keyClicks(add->userNameField()->lineEdit(), QStringLiteral("ana-phone"));
    QTest::keyClicks(add->passwordField()->lineEdit(), QStringLiteral("abc"));
    QTest::mouseClick(add->submitButton(), Qt::LeftButton);
    shot(QStringLiteral("quelta-add-dialog"));
    QTest::mouseClick(add->closeButton(), Qt::LeftButton);
    // A closed dialog may be hidden first and deleted later, so either state counts as closed.
    QTRY_VERIFY(!d->findChild<AddClientDialog *>() || !d->findChild<AddClientDialog *>()->isVisible());

    QTest::mouseClick(d->clientsSection()->cards().value(2)->editButton(), Qt::LeftButton);
    EditClientDialog *edit = nullptr;
    QTRY_VERIFY((edit = d->findChild<EditClientDialog *>()) != nullptr && edit->isVisible());
    shot(QStringLiteral("quelta-edit-dialog"));
    QTest::mouseClick(edit->cancelButton(), Qt::LeftButton);

    select(QueltaSection::settings);
    // Two loaders have to be gone: the section's own and the dashboard's cover over it.
    QTRY_VERIFY(d->settingsSection() && !d->settingsSection()->loaderShown() && !loaderShown());
    shot(QStringLiteral("quelta-settings"));
}

// Creates the QApplication that the widgets need. The .moc include below it is required because a
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(QueltaDashboardTest)
#include "quelta_dashboard_test.moc"
