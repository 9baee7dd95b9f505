// The clients and settings sections with their real widgets against a
// scripted back end and the fake tunnel plug-in: what a card shows, connect
// and stop through the cards (the 35 s bound and its roll-back, a late
// connect that must not run beside a new one), add/edit/delete through the
// dialogs, and the server switches that flip back on failure.
#include "i18n/i18n.h"
#include "pages/quelta_dashboard/add_client_dialog.h"
#include "pages/quelta_dashboard/client_card_pro.h"
#include "pages/quelta_dashboard/edit_client_dialog.h"
#include "pages/quelta_dashboard/quelta_clients_flows.h"
#include "pages/quelta_dashboard/quelta_clients_section.h"
#include "pages/quelta_dashboard/quelta_form_field.h"
#include "pages/quelta_dashboard/quelta_settings_flows.h"
#include "pages/quelta_dashboard/quelta_settings_section.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "quelta_fixture.h"
#include "tunnel/veldra_settings_prefs.h"
#include "widgets/app_error_banner.h"
#include "widgets/loading_dialog.h"
#include "widgets/toast.h"
#include "widgets/toggle_switch.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using Step = FakeTunnelPlugin::Step;
using namespace std::chrono_literals;

// Runs the sections as a user would, by clicking real widgets, and then compares three places that
// must agree: the fake plug-in, the stored marks and active client, and the watchdog. The scripted
// server lives as long as the test object, while the fixture and host window are made anew for
// each test.
class QueltaSectionsTest : public QObject {
    Q_OBJECT
    ScriptedServer server;
    std::unique_ptr<QueltaFixture> f;
    // Parent of the sections and dialogs, and also where toasts are looked up. It has no parent
    // itself, so cleanup() has to delete it.
    QWidget *host = nullptr;
    // The host owns the section. The QPointer turns null when the host is deleted, so no stale
    // pointer is carried into the next test.
    QPointer<QueltaClientsSection> section;

    // Opens the section for device 15, the number that also appears in the request paths below,
    // and returns once the first load has ended. A test that wants its own client list must set
    // f->clients before calling this.
    void openClients() {
        section = new QueltaClientsSection(15, {}, host);
        section->resize(900, 700);
        section->show();
        section->setShown(true);
        QTRY_VERIFY(!section->flows()->_loading);
    }
    // Searches the current cards on each call, so that a test need not hold a card pointer across
    // a reload of the list. Gives null when no card has the id.
    ClientCardPro *card(qint64 id) const {
        for (ClientCardPro *c : section->cards())
            if (c->record().id == id) return c;
        return nullptr;
    }
    QStringList toasts() const { return Toast::visibleTexts(host); }

private slots:
    void initTestCase() { QueltaFixture::routes(server, {5, 6, 7}); }
    void init() {
        f = std::make_unique<QueltaFixture>(server);
        host = new QWidget;
        host->resize(1000, 800);
        host->show();
    }
    // Deleting the host first takes the section and any open dialog with it, while the fixture
    // they work against still exists. The other order would leave live widgets and timers running
    // without it.
    void cleanup() {
        delete host;
        f.reset();
    }

    // --- what a card shows -----------------------------------------------------------

    void viewOf_data() {
        QTest::addColumn<bool>("invited");
        QTest::addColumn<bool>("serverSaysUp");
        QTest::addColumn<int>("mark"); // -1 none, 0, 1
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("view"); // connected remote mine canConnect
        QTest::newRow("never used here") << false << false << -1 << false << false << "0001";
        QTest::newRow("invited never connects here") << true << false << -1 << false << false << "0000";
        // The server reports a connection that this computer knows nothing about, so the client is
        // connected, but on another device: neither mine nor free to connect.
        QTest::newRow("up elsewhere, no mark") << false << true << -1 << false << false << "1100";
        // A local mark of 0 overrules the server, which may still report the old connection for a
        // while after a stop. Without it the card would show "other device" right after the user
        // stopped it here.
        QTest::newRow("stopped here, server lags") << false << true << 0 << false << false << "0001";
        // A mark of 1 is enough to count as connected and mine, although neither the tunnel nor
        // the server says so yet.
        QTest::newRow("mark 1 while connecting") << false << false << 1 << false << true << "1010";
        // With no mark, a running tunnel belongs to the active client. The next row has the same
        // tunnel but another active client, so this one is merely free to connect.
        QTest::newRow("tunnel up for the active client") << false << false << -1 << true << true << "1010";
        QTest::newRow("tunnel up for another client") << false << false << -1 << true << false << "0001";
    }
    void viewOf() {
        QFETCH(bool, invited);
        QFETCH(bool, serverSaysUp);
        QFETCH(int, mark);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, active);
        QFETCH(QString, view);
        QueltaClientsState s;
        QueltaClientRecord r;
        r.id = 9;
        r.clientType = invited ? QueltaClientType::invited : QueltaClientType::admin;
        r.isConnected = serverSaysUp;
        // For -1 no entry is made at all. That differs from an entry holding false, which means
        // "stopped here" and hides what the server says.
        if (mark >= 0) s._localMarks.insert(9, mark == 1);
        s._tunnelUp = tunnelUp;
        // "Not active" means that client 3 is the active one, not that there is none, so the rows
        // also cover a tunnel that belongs to somebody else.
        s._activeClient = active ? std::optional<qint64>(9) : std::optional<qint64>(3);
        const ConnView v = s._viewOf(r);
        const QString got = QStringLiteral("%1%2%3%4")
                                .arg(int(v.connected))
                                .arg(int(v.remote))
                                .arg(int(v.mine))
                                .arg(int(v.canConnect));
        QCOMPARE(got, view);
    }

    void latencyBadge_data() {
        QTest::addColumn<int>("ms"); // -1: no measurement
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        // The rows sit on both sides of each limit: up to 80 ms is green, 81 to 180 amber, from
        // 181 red. The text is kept between 0 and 9999, so 12000 shows as "9999 ms" and -5 as "0
        // ms".
        QTest::newRow("unknown") << -1 << "— ms"
                                 << "grey";
        QTest::newRow("80 green") << 80 << "80 ms"
                                  << "green";
        QTest::newRow("81 amber") << 81 << "81 ms"
                                  << "amber";
        QTest::newRow("180 amber") << 180 << "180 ms"
                                   << "amber";
        QTest::newRow("181 red") << 181 << "181 ms"
                                 << "red";
        QTest::newRow("12000 clamped") << 12000 << "9999 ms"
                                       << "red";
        QTest::newRow("negative clamped") << -5 << "0 ms"
                                          << "green";
    }
    void latencyBadge() {
        QFETCH(int, ms);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        // -1 stands for "no measurement"; -5 is a real (odd) reading.
        const std::optional<int> value = ms == -1 ? std::nullopt : std::optional<int>(ms);
        QCOMPARE(ClientCardPro::latencyText(value), text);
        const QMap<QString, QColor> colours{{"grey", QueltaUi::grey},
                                            {"green", VeldraUi::green},
                                            {"amber", QueltaUi::amber},
                                            {"red", VeldraUi::red}};
        QCOMPARE(ClientCardPro::latencyColour(value), colours.value(colour));
    }

    void lastConnectionText() {
        QCOMPARE(ClientCardPro::_fmtLastConnection(std::nullopt), tr_("quelta.clients.never_connected"));
        // A text of blanks counts as no date, just like an absent one.
        QCOMPARE(ClientCardPro::_fmtLastConnection(QStringLiteral("  ")),
                 tr_("quelta.clients.never_connected"));
        // A date that cannot be read is shown as it came, so the user still sees what the server
        // sent.
        const QString odd = ClientCardPro::_fmtLastConnection(QStringLiteral("yesterday-ish"));
        QVERIFY2(odd.contains(QStringLiteral("yesterday-ish")), qPrintable(odd));
        const QDateTime at = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:00Z"), Qt::ISODate);
        // The server's UTC time must appear in local time. The expected text is built with
        // toLocalTime(), which keeps the test independent of the time zone of the machine.
        QVERIFY(ClientCardPro::_fmtLastConnection(QStringLiteral("2026-01-02T03:04:00Z"))
                    .contains(ClientCardPro::formatDate(at.toLocalTime())));
        // formatDate itself does not convert: a UTC value of 03:04 prints as 03:04, so the caller
        // has to convert first.
        QCOMPARE(ClientCardPro::formatDate(at), QStringLiteral("2026-01-02 03:04"));
    }

    void cardsAndLayout() {
        // Set before the section opens so that the first load returns these five. Client 6 is the
        // one the server reports as connected, and client 7 is invited.
        f->clients = QJsonArray{QueltaFixture::client(5, "office-pc"),
                                QueltaFixture::client(6, "laptop", "admin", true),
                                QueltaFixture::client(7, "ana-phone", "invited"),
                                QueltaFixture::client(8, "spare"), QueltaFixture::client(9, "nas")};
        openClients();
        QCOMPARE(section->cards().size(), 5);
        // The column count follows the width: the 900 pixels set in openClients() give two
        // columns, and the 560 further down give one.
        QCOMPARE(section->columns(), 2);
        // Up on another device: connected and "other device", no connect or stop.
        QTRY_VERIFY(card(6)->deviceBadge()->isVisible());
        QVERIFY(!card(6)->connectButton()->isVisible() && !card(6)->stopButton()->isVisible());
        QCOMPARE(card(6)->statusBadge()->text(), tr_("quelta.clients.badge_connected"));
        // Invited: no connect button.
        QVERIFY(!card(7)->connectButton()->isVisible());
        QVERIFY(card(5)->connectButton()->isVisible());
        // One of the five clients is connected, so the summary must contain a 1.
        QVERIFY(section->connectedText().contains(QLatin1Char('1')));
        section->resize(560, 700);
        QTRY_COMPARE(section->columns(), 1);
    }

    void emptyAndFailedLoads() {
        f->clients = {};
        openClients();
        QVERIFY(section->cards().isEmpty());
        // An empty list is a valid answer and must not be presented as a failed load.
        QVERIFY(!section->errorBanner());
        server.on("GET", QStringLiteral("/api/quelta/clients/"), StubServer::Reply{500, "boom"});
        // A failed silent poll keeps the list and shows nothing.
        launch(section->flows()->_loadClients(true));
        // A fixed wait, because the check is that something does not appear. A retrying check
        // would pass at once, before the failed answer had arrived.
        test::spin(200);
        QVERIFY(!section->errorBanner());
        launch(section->flows()->_loadClients());
        QTRY_VERIFY(section->errorBanner() != nullptr);
        QCOMPARE(section->errorBanner()->message(), tr_("quelta.clients.error_load"));
        f->clients = QJsonArray{QueltaFixture::client(5, "office-pc")};
        // Replaces the failing route before the retry is clicked. The handler reads f->clients
        // when the request arrives, so it returns the list as it is at that moment.
        server.on("GET", QStringLiteral("/api/quelta/clients/"), [this](const StubServer::Request &) {
            return StubServer::Reply{200, QJsonDocument(f->clients).toJson(QJsonDocument::Compact)};
        });
        QTest::mouseClick(section->errorBanner()->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(section->cards().size(), 1);
        QVERIFY(!section->errorBanner());
    }

    // --- connect and stop through the cards ----------------------------------------------

    void connectAndStopThroughTheCard() {
        openClients();
        QTest::mouseClick(card(5)->connectButton(), Qt::LeftButton);
        // The busy client is cleared at the end of the connect, so the checks below see the
        // settled state and not a step on the way.
        QTRY_VERIFY_WITH_TIMEOUT(!section->flows()->_busyClient, 10000);
        QCOMPARE(f->plugin->count(QStringLiteral("connect")), 1);
        // Comparing the whole map also proves that no other client was given a mark.
        QCOMPARE(f->marks(), (QMap<qint64, bool>{{5, true}}));
        QCOMPARE(f->active(), std::optional<qint64>(5));
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::monitoring);
        QVERIFY(card(5)->stopButton()->isVisible());
        QVERIFY(card(5)->latencyBadge()->isVisible());
        // The second card is not mine.
        QVERIFY(card(6)->connectButton()->isVisible());

        // Started before the click, so the measured time covers the whole stop as the user sees
        // it.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(card(5)->stopButton(), Qt::LeftButton);
        // Checked without retrying: the spinner has to be there as soon as the click returns.
        QVERIFY(card(5)->spinnerShown());
        QTRY_VERIFY(!section->flows()->_busyClient);
        // The stop's spinner lasts at least 0.9 s (shrunk), however fast the tunnel went down.
        QVERIFY(clock.elapsed() >= Durations::get().queltaOverlayMinSpinner.count() * 9 / 10);
        QCOMPARE(f->plugin->count(QStringLiteral("disconnect")), 1);
        // The mark stays behind as false instead of being removed. This is the "stopped here"
        // state from the viewOf rows, which outranks a server that still reports the connection.
        QCOMPARE(f->marks(), (QMap<qint64, bool>{{5, false}}));
        QCOMPARE(f->active(), std::nullopt);
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::idle);
        QVERIFY(card(5)->connectButton()->isVisible());
    }

    // A connect that outlives the bound is reported and rolled back; when it
    // lands late it takes its tunnel down; a new connect tapped meanwhile
    // never runs beside it; marks, tunnel and watchdog agree at the end.
    void lateConnectIsRolledBackAndNeverOverlaps() {
        openClients();
        // The first tunnel start answers after 1.5 bounds, the next at once.
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(f->bound() * 3 / 2);
        f->plugin->script(QStringLiteral("connect"), Step::ok().after(late));
        QTest::mouseClick(card(5)->connectButton(), Qt::LeftButton);
        // The toast comes when the bound runs out, while the plug-in is still working on its first
        // start.
        QTRY_VERIFY_WITH_TIMEOUT(toasts().contains(tr_("quelta.clients.error_connection")), 10000);
        QTRY_VERIFY(!section->flows()->_busyClient);
        // Rolled back to "never used here".
        QCOMPARE(f->marks().value(5, false), false);
        QCOMPARE(f->active(), std::nullopt);

        // A new connect while the late one is still out.
        QTest::mouseClick(card(6)->connectButton(), Qt::LeftButton);
        // Both conditions are needed. The busy client tells when the section is done, and
        // connectPending() tells whether a connect is still out, which may be the late one that
        // has already been reported as failed.
        QTRY_VERIFY_WITH_TIMEOUT(!section->flows()->_busyClient && !QueltaConn::connectPending(), 15000);
        // Two tunnel starts: the late one (taken down again) and client 6's.
        QCOMPARE(f->plugin->count(QStringLiteral("connect")), 2);
        // Leaves time for a leftover of the late connect to do harm, such as taking down client
        // 6's tunnel, before the final state is compared.
        test::spin(300);
        // Everyone agrees on client 6.
        QCOMPARE(f->plugin->statusText, QStringLiteral("connected"));
        QCOMPARE(f->active(), std::optional<qint64>(6));
        QCOMPARE(f->marks().value(6), true);
        QCOMPARE(f->marks().value(5, false), false);
        QCOMPARE(QueltaWatchdogService::state(), QueltaWatchdogState::monitoring);
        QCOMPARE(QueltaWatchdogService::session()->clientId, qint64(6));
        QVERIFY(card(6)->stopButton()->isVisible());
        QVERIFY(!card(5)->stopButton()->isVisible());
    }

    void failedConnectRestoresThePreviousClient() {
        openClients();
        // Client 5 has to be connected first, so that the failure below has a previous client to
        // go back to.
        QTest::mouseClick(card(5)->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!section->flows()->_busyClient, 10000);
        // Scripted after client 5 is up, so that the failure hits client 6's start.
        f->plugin->script(QStringLiteral("connect"), Step::fail(QStringLiteral("ERR_CONNECT")));
        QTest::mouseClick(card(6)->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toasts().contains(tr_("quelta.clients.error_connection")), 10000);
        QTRY_VERIFY(!section->flows()->_busyClient);
        // The active client is 5 again, neither 6 nor none, and client 6 keeps no mark that says
        // it is up.
        QCOMPARE(f->active(), std::optional<qint64>(5));
        QVERIFY(!f->marks().value(6, false));
    }

    void helperRefusingTheUserSaysHowToGetAccess() {
        openClients();
        // The plug-in's "forbidden" must lead to its own message about access. The general
        // connection error would leave the user retrying something that cannot succeed without
        // permission.
        f->plugin->script(QStringLiteral("connect"),
                          Step::fail(QStringLiteral("forbidden"),
                                     QStringLiteral("VPN permission denied: this user may not use the tunnel "
                                                    "helper at /run/quelta-tunneld.sock")));
        QTest::mouseClick(card(6)->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toasts().contains(tr_("vpn_errors.tunnel_helper_forbidden")), 10000);
        QTRY_VERIFY(!section->flows()->_busyClient);
        QVERIFY(!f->marks().value(6, false));
    }

    void secondTapOnAnotherCardIsIgnored() {
        openClients();
        // The delay keeps the first connect under way while the second card is tapped.
        f->plugin->script(QStringLiteral("connect"), Step::ok().after(300ms));
        QTest::mouseClick(card(5)->connectButton(), Qt::LeftButton);
        // Waiting for the spinner makes sure the first tap has taken effect; otherwise the second
        // tap might not meet a busy section.
        QTRY_VERIFY(card(5)->spinnerShown());
        QTest::mouseClick(card(6)->connectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!section->flows()->_busyClient, 10000);
        // Counted after the first connect has ended, so a second tap that had been queued instead
        // of ignored would raise it to 2.
        QCOMPARE(f->plugin->count(QStringLiteral("connect")), 1);
        QCOMPARE(f->active(), std::optional<qint64>(5));
    }

    // --- add, edit, delete -----------------------------------------------------------------

    void addEditDeleteThroughTheDialogs() {
        openClients();
        QByteArray posted;
        server.on(
            "POST", QStringLiteral("/api/quelta/devices/15/clients/"), [&](const StubServer::Request &r) {
                posted = r.body;
                // Adds the client to the list the fixture serves, so that loading the list again
                // after the create returns it as well.
                f->clients.append(QueltaFixture::client(7, "tablet"));
                return StubServer::Reply{201, QJsonDocument(QueltaFixture::client(7, "tablet")).toJson()};
            });
        QTest::mouseClick(section->addButton(), Qt::LeftButton);
        AddClientDialog *add = nullptr;
        // The search runs again on each retry, because the dialog appears only after the click has
        // been handled. The pointer is left set for the lines below.
        QTRY_VERIFY((add = host->findChild<AddClientDialog *>()) != nullptr && add->isVisible());
        add->userNameField()->lineEdit()->setFocus();
        QTest::keyClicks(add->userNameField()->lineEdit(), QStringLiteral("tablet"));
        add->termsBox()->setChecked(true);
        QTest::mouseClick(add->submitButton(), Qt::LeftButton);
        QTRY_COMPARE(section->cards().size(), 3);
        QTRY_VERIFY(toasts().contains(tr_("quelta.clients.admin_created")));
        // Matches raw bytes, so it relies on compact JSON with no blank after the colon.
        QVERIFY(posted.contains("\"vpn_client_name\":\"tablet\""));
        QVERIFY(!section->flows()->_busy);

        QByteArray patched;
        server.on(
            "PATCH", QStringLiteral("/api/quelta/devices/15/clients/6/"), [&](const StubServer::Request &r) {
                patched = r.body;
                return StubServer::Reply{200, QJsonDocument(QueltaFixture::client(6, "laptop")).toJson()};
            });
        QTest::mouseClick(card(6)->editButton(), Qt::LeftButton);
        EditClientDialog *edit = nullptr;
        QTRY_VERIFY((edit = host->findChild<EditClientDialog *>()) != nullptr && edit->isVisible());
        edit->_commentsCtrl->setText(QStringLiteral("for travel"));
        QTest::mouseClick(edit->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(toasts().contains(tr_("quelta.clients.client_updated")));
        // The whole object is compared: an edit sends only the member that changed, and the
        // untouched name must not be in it.
        QCOMPARE(QJsonDocument::fromJson(patched).object(), (QJsonObject{{"comments", "for travel"}}));

        server.on("DELETE", QStringLiteral("/api/quelta/devices/15/clients/7/"),
                  [&](const StubServer::Request &) {
                      // The list is now 5, 6 and the appended 7, so index 2 is the client being
                      // deleted.
                      f->clients.removeAt(2);
                      return StubServer::Reply{204, ""};
                  });
        QTest::mouseClick(card(7)->deleteButton(), Qt::LeftButton);
        QPushButton *yes = nullptr;
        // Nothing is deleted by the card's button alone; the confirmation is found by its object
        // name and has to be clicked as well.
        QTRY_VERIFY((yes = host->findChild<QPushButton *>(QStringLiteral("confirmDeleteYes"))) != nullptr &&
                    yes->isVisible());
        QTest::mouseClick(yes, Qt::LeftButton);
        QTRY_COMPARE(section->cards().size(), 2);
        QTRY_VERIFY(toasts().contains(tr_("quelta.clients.client_deleted")));
        // Exactly one request: confirming once must not delete twice.
        QCOMPARE(server.requestsTo(QStringLiteral("/api/quelta/devices/15/clients/7/")).size(), 1);
    }

    void failedCreateKeepsTheList() {
        openClients();
        server.on("POST", QStringLiteral("/api/quelta/devices/15/clients/"), StubServer::Reply{500, "no"});
        QTest::mouseClick(section->addButton(), Qt::LeftButton);
        AddClientDialog *add = nullptr;
        QTRY_VERIFY((add = host->findChild<AddClientDialog *>()) != nullptr && add->isVisible());
        QTest::keyClicks(add->userNameField()->lineEdit(), QStringLiteral("x"));
        add->termsBox()->setChecked(true);
        QTest::mouseClick(add->submitButton(), Qt::LeftButton);
        QTRY_VERIFY(toasts().contains(tr_("quelta.clients.error_connection")));
        QTRY_VERIFY(!section->flows()->_busy);
        // The two clients from before are still there; a create that failed adds no card.
        QCOMPARE(section->cards().size(), 2);
        // The busy layer has to go after a failure too, or the section would stay blocked and the
        // user could not try again.
        QVERIFY(!section->busyLayer()->isVisible());
    }

    void pollRunsOnlyWhileShown() {
        openClients();
        QVERIFY(section->flows()->timersRunning());
        // Counted once the first load has ended, so a higher number can come from the poll timer
        // without any action by the test.
        const int before = server.requestsTo(QStringLiteral("/api/quelta/clients/")).size();
        QTRY_VERIFY(server.requestsTo(QStringLiteral("/api/quelta/clients/")).size() > before);
        section->setShown(false);
        // Checked directly after hiding: the timers must stop at once, not after one more poll.
        QVERIFY(!section->flows()->timersRunning());
    }

    // --- settings ------------------------------------------------------------------------------

    void switchFlipsBackOnFailure_data() {
        // The switch is found by its object name, and the key is the one member its request may
        // contain.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("key");
        QTest::newRow("vpn") << "vpnSwitch"
                             << "vpn_enabled";
        QTest::newRow("auto updates") << "autoUpdatesSwitch"
                                      << "auto_updates";
        QTest::newRow("nightly reboot") << "nightlyRebootSwitch"
                                        << "nightly_reboot";
        QTest::newRow("diagnostics") << "diagnosticsSwitch"
                                     << "send_diagnostics";
    }
    void switchFlipsBackOnFailure() {
        QFETCH(QString, which);
        QFETCH(QString, key);
        QByteArray body;
        server.on("PATCH", QStringLiteral("/api/quelta/settings/"), [&](const StubServer::Request &r) {
            body = r.body;
            return StubServer::Reply{503, "down", "text/plain", 300};
        });
        auto *s = new QueltaSettingsSection(host);
        s->resize(900, 800);
        s->show();
        QTRY_VERIFY(!s->loaderShown());
        auto *sw = s->findChild<ToggleSwitch *>(which);
        // Stops here if the object name no longer exists, before the pointer is used.
        QVERIFY(sw);
        const bool before = sw->isChecked();
        QTest::mouseClick(sw, Qt::LeftButton);
        QCOMPARE(sw->isChecked(), !before); // at once
        // The switches form two groups. The VPN switch stands alone; updates, reboot and
        // diagnostics are the system group and wait together. For "auto_updates" the VPN switch
        // must stay enabled while the system switches are locked. These checks do not retry, as
        // they must hold while the request is still out.
        const bool system = key != QLatin1String("vpn_enabled");
        // The other group stays usable; the own group waits.
        QCOMPARE(s->vpnSwitch()->isEnabled(), system);
        QCOMPARE(s->nightlyRebootSwitch()->isEnabled() && s->autoUpdatesSwitch()->isEnabled(), !system);
        // The failed answer puts the switch back to where it was, and the next line checks that it
        // can be used again.
        QTRY_COMPARE(sw->isChecked(), before);
        QTRY_VERIFY(sw->isEnabled());
        // The body holds just the one switch with its new value, so a change cannot overwrite the
        // other settings on the server.
        QCOMPARE(QJsonDocument::fromJson(body).object(), (QJsonObject{{key, !before}}));
        QTRY_VERIFY(!toasts().filter(QStringLiteral("HTTP 503")).isEmpty());
    }

    void settingsPills() {
        // Stored before the section is built, because the section has to find the three apps when
        // it loads.
        f->tp->prefs->setStringList(QStringLiteral("veldra_split_allowed_apps"),
                                    {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        auto *s = new QueltaSettingsSection(host);
        s->show();
        QTRY_VERIFY(!s->loaderShown());
        QCOMPARE(s->vpnPill()->text(), tr_("quelta.settings.header.vpn_on"));
        QVERIFY(s->vpnSwitch()->isChecked());
        QVERIFY(s->autoUpdatesSwitch()->isChecked());
        QVERIFY(!s->nightlyRebootSwitch()->isChecked());
        // The 3 is passed twice: as a number to choose the plural form, and as text to fill the
        // placeholder.
        QCOMPARE(s->splitPill()->text(), trp_("quelta.settings.header.pill_apps", 3, {{"count", "3"}}));
        f->tp->prefs->setStringList(QStringLiteral("veldra_split_allowed_apps"), {});
        // A second section is built to read the changed preference from the start. With no apps in
        // the list the pill says full tunnel.
        auto *none = new QueltaSettingsSection(host);
        none->show();
        QTRY_VERIFY(!none->loaderShown());
        QCOMPARE(none->splitPill()->text(), tr_("quelta.settings.header.pill_full_tunnel"));
    }

    void failedSettingsLoadShowsDefaults() {
        server.on("GET", QStringLiteral("/api/quelta/settings/"), StubServer::Reply{500, "x"});
        auto *s = new QueltaSettingsSection(host);
        s->show();
        QTRY_VERIFY(!s->loaderShown());
        // After a failed load the VPN switch is off, unlike an answer that merely lacks the
        // member, where the parser's default is on. The other three switches match the parser's
        // defaults.
        QVERIFY(!s->vpnSwitch()->isChecked());
        QVERIFY(s->autoUpdatesSwitch()->isChecked());
        QVERIFY(!s->nightlyRebootSwitch()->isChecked() && !s->diagnosticsSwitch()->isChecked());
        QCOMPARE(s->vpnPill()->text(), tr_("quelta.settings.header.vpn_off"));
    }
};

// Real widgets need a full QApplication, so unlike the records test this one requires a platform
// plug-in, be it a display or an offscreen one.
QTEST_MAIN(QueltaSectionsTest)
#include "quelta_sections_test.moc"
