// The cards of the Veldra settings section as a user meets them: the app-log
// card (its 200-entry rule, copy, send), the support page (validation, the
// round trip of a ticket, status chips) and the section's switches.
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "dashboard/auto_start_row.h"
#include "i18n/i18n.h"
#include "pages/invited_dashboard/invited_settings_section.h"
#include "pages/support_tickets_page.h"
#include "pages/veldra_dashboard/veldra_settings_section.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fakes.h"
#include "support/scripted_server.h"
#include "system/auto_start_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "widgets/app_logs_card.h"
#include "widgets/busy_button.h"
#include "widgets/toast.h"
#include "widgets/toggle_switch.h"

#include "system/tunnel_notices.h"
#include "widgets/desktop_notices_card.h"
#include "widgets/toggle_switch.h"
#include <QComboBox>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString t(const char *key) {
    return I18n::current().t(QString::fromLatin1(key));
}

// Start with the system, under the test's control: each change takes a
// moment (so a second flip can land while it runs) and may fail.
class FakeAutoStart : public AutoStartBackend {
public:
    bool enabled = false;
    bool failNext = false;
    int changes = 0;

    QCoro::Task<void> setAutoStart(bool value) override {
        ++changes;
        co_await sleepFor(std::chrono::milliseconds(150));
        if (failNext) {
            failNext = false;
            throw AppException(QStringLiteral("no access"));
        }
        enabled = value;
    }
    QCoro::Task<bool> isAutoStartEnabled() override { co_return enabled; }
};
} // namespace

class SettingsCardsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<ScriptedServer> server;
    std::shared_ptr<FakeAutoStart> autoStart;

    void addEntries(int n, const QString &tag) {
        for (int i = 0; i < n; ++i)
            AppLogService::i(tag, QStringLiteral("entry %1").arg(i));
    }

private slots:
    void initTestCase() {
        server = std::make_unique<ScriptedServer>();
        server->route("POST", QStringLiteral("/api/app/logs/"));
        server->route("GET", QStringLiteral("/api/tickets/"));
        server->route("POST", QStringLiteral("/api/tickets/"));
    }
    void cleanupTestCase() {
        AutoStartService::setBackendForTests(nullptr);
        server.reset();
    }

    void init() {
        tp.reset();
        tp = signedInPlatform(*server, QStringLiteral("tok"));
        AppLogService::resetForTests();
        autoStart = std::make_shared<FakeAutoStart>();
        AutoStartService::setBackendForTests(autoStart);
    }
    void cleanup() {
        test::spin(20); // let late replies and toasts settle before the next case
        tp.reset();
    }

    // ---------------------------------------------------------------- app log

    // The card keeps its own list: what the log held when it opened, then
    // each new entry; above 200 each new one drops the oldest, so a list
    // that opened above 200 keeps its size instead of shrinking.
    void logCardKeepsItsOwnList_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("shown");
        QTest::newRow("few entries") << 3 << 4 << 7;
        QTest::newRow("grows up to 200") << 150 << 80 << 200;
        QTest::newRow("opened above 200 keeps its size") << 250 << 30 << 250;
        QTest::newRow("opened with a full log") << 300 << 5 << 300;
    }
    void logCardKeepsItsOwnList() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, shown);
        addEntries(before, QStringLiteral("Before"));
        AppLogsCard card(true);
        card.resize(500, 400);
        card.show();
        addEntries(after, QStringLiteral("After"));
        // The newest entry arrives last, the oldest ones went first.
        QTRY_COMPARE(card.entries().last().message, QStringLiteral("entry %1").arg(after - 1));
        QCOMPARE(card.entries().last().tag, QStringLiteral("After"));
        QCOMPARE(card.entries().size(), shown);
        QCOMPARE(card.list()->count(), shown);
        QVERIFY(card.subtitle()->text().contains(QString::number(shown)));
    }

    // Copy takes the card's list (not the service's buffer) in formatted form.
    void logCardCopiesItsList() {
        addEntries(250, QStringLiteral("Old"));
        AppLogsCard card(false);
        card.resize(500, 120);
        card.show();
        addEntries(2, QStringLiteral("New"));
        QTRY_COMPARE(card.entries().last().tag, QStringLiteral("New"));
        card.copy();
        const QStringList lines = tp->desktop->clipboard.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 250);
        QCOMPARE(lines.first(), card.entries().first().formatted());
        QVERIFY(lines.last().contains(QStringLiteral("[New] entry 1")));
        QVERIFY(Toast::visibleTexts(&card).contains(t("common.logs_copied")));
    }

    // The notifications switch shows the choice and a click changes it.
    void desktopNoticesSwitch() {
        QVERIFY(TunnelNotices::enabled()); // on by default
        DesktopNoticesCard card;
        card.resize(500, 90);
        card.show();
        QVERIFY(card.toggle()->isChecked());
        QTest::mouseClick(card.toggle(), Qt::LeftButton);
        QTRY_VERIFY(!TunnelNotices::enabled());
        DesktopNoticesCard again;
        QVERIFY(!again.toggle()->isChecked());
    }

    // Save: the real file dialog asks where; the whole session's log goes
    // there, masked and readable by its owner only, and the toast says where.
    void logCardSavesToAFile() {
        AppLogService::i(QStringLiteral("Test"), QStringLiteral("first entry"));
        AppLogService::i(QStringLiteral("Test"), QStringLiteral("Bearer tok-SECRET-1"));
        AppLogsCard card(false);
        card.resize(500, 120);
        card.show();
        QTest::mouseClick(card.saveButton(), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) || [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if ((dialog = qobject_cast<QFileDialog *>(w)) && w->isVisible()) return true;
            return false;
        }());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/my-log.txt");
        // Typed into the dialog's name field, as a user does.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(QFile::exists(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(text.contains("first entry") && !text.contains("tok-SECRET-1"), text.constData());
        QCOMPARE(int(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        QTRY_VERIFY(!Toast::visibleTexts(&card).filter(path).isEmpty());
    }

    // Send: one upload at a time (a second tap while it runs does nothing),
    // the button shows its progress, and the toast tells how it went.
    void logCardSends_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toastKey");
        QTest::newRow("accepted") << 201 << "common.logs_sent";
        QTest::newRow("refused") << 500 << "common.logs_send_error";
    }
    void logCardSends() {
        QFETCH(int, status);
        QFETCH(QString, toastKey);
        server->on("POST", "/api/app/logs/", StubServer::Reply{status, "{}", "application/json", 300});
        AppLogService::i(QStringLiteral("Test"), QStringLiteral("something to send"));
        AppLogsCard card(false);
        card.resize(500, 120);
        card.show();
        QTest::mouseClick(card.sendButton(), Qt::LeftButton);
        QTRY_VERIFY(card.sending());
        QVERIFY(card.sendButton()->busy());
        launch(card.send()); // a second send while the first runs
        QTRY_VERIFY_WITH_TIMEOUT(!card.sending(), 5000);
        QCOMPARE(server->requestsTo(QStringLiteral("/api/app/logs/")).size(), 1);
        const QByteArray body = server->requestsTo(QStringLiteral("/api/app/logs/")).first().body;
        QVERIFY2(body.contains("something to send"), body.constData());
        QVERIFY(Toast::visibleTexts(&card).contains(I18n::current().t(toastKey)));
        QVERIFY(!card.sendButton()->busy());
    }

    // ----------------------------------------------------------- support page

    // Submitting an empty or blank form shows both messages and sends nothing.
    void supportFormIsValidatedOnSubmit_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("subjectError");
        QTest::addColumn<bool>("descriptionError");
        QTest::newRow("empty") << ""
                               << "" << true << true;
        QTest::newRow("blank subject") << "   "
                                       << "It drops" << true << false;
        QTest::newRow("blank description") << "Slow"
                                           << " \n\t" << false << true;
    }
    void supportFormIsValidatedOnSubmit() {
        QFETCH(QString, subject);
        QFETCH(QString, description);
        QFETCH(bool, subjectError);
        QFETCH(bool, descriptionError);
        server->on("GET", "/api/tickets/", StubServer::Reply{200, "[]"});
        SupportTicketsPage page;
        page.resize(1000, 700);
        page.show();
        QTRY_VERIFY(!page._loading);
        page.subjectField()->setText(subject);
        page.descriptionField()->setPlainText(description);
        QTest::mouseClick(page.submitButton(), Qt::LeftButton);
        test::spin(50);
        QCOMPARE(page.subjectError()->isVisible(), subjectError);
        QCOMPARE(page.descriptionError()->isVisible(), descriptionError);
        QCOMPARE(page.subjectError()->text(), t("support.subject_required"));
        QVERIFY(server->requestsTo(QStringLiteral("/api/tickets/")).size() == 1); // the list only
        QCOMPARE(page.subjectField()->text(), subject);                           // nothing lost
    }

    // A ticket goes out with the form's fields; on success the form empties
    // and the list shows the new ticket; on failure the form stays filled in.
    void supportTicketRoundTrip_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("created");
        QTest::newRow("created") << 201 << true;
        QTest::newRow("server error") << 500 << false;
    }
    void supportTicketRoundTrip() {
        QFETCH(int, status);
        QFETCH(bool, created);
        QList<QByteArray> stored;
        server->on("GET", "/api/tickets/", [&stored](const StubServer::Request &) {
            return StubServer::Reply{200, "[" + stored.join(",") + "]"};
        });
        server->on("POST", "/api/tickets/", [&stored, status](const StubServer::Request &r) {
            if (status >= 300) return StubServer::Reply{status, R"({"detail":"down"})"};
            const QJsonObject in = QJsonDocument::fromJson(r.body).object();
            QJsonObject t{{QStringLiteral("id"), 7},
                          {QStringLiteral("subject"), in.value(QStringLiteral("subject"))},
                          {QStringLiteral("status"), QStringLiteral("open")},
                          {QStringLiteral("created_at"), QStringLiteral("2026-12-15T10:00:00Z")}};
            stored.append(QJsonDocument(t).toJson(QJsonDocument::Compact));
            return StubServer::Reply{201, stored.last()};
        });
        SupportTicketsPage page;
        page.resize(1000, 700);
        page.show();
        QTRY_VERIFY(!page._loading);
        page.categoryBox()->setCurrentIndex(page.categoryBox()->count() - 1);
        page.subjectField()->setText(QStringLiteral("  Spain is slow  "));
        page.descriptionField()->setPlainText(QStringLiteral("Pages load slowly since this morning."));
        QTest::mouseClick(page.submitButton(), Qt::LeftButton);
        QTRY_VERIFY(page._submitting);
        launch(page.submit()); // a second submit while one runs does nothing
        QTRY_VERIFY_WITH_TIMEOUT(!page._submitting, 5000);

        const auto posts = [&] {
            QList<StubServer::Request> out;
            for (const auto &r : server->requestsTo(QStringLiteral("/api/tickets/")))
                if (r.method == "POST") out.append(r);
            return out;
        }();
        QCOMPARE(posts.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posts.first().body).object();
        QCOMPARE(body.value(QStringLiteral("subject")).toString(), QStringLiteral("Spain is slow"));
        QCOMPARE(body.value(QStringLiteral("category")).toString(),
                 page.categoryBox()->itemData(page.categoryBox()->count() - 1).toString());
        QVERIFY(Toast::visibleTexts(&page).contains(t(created ? "support.sent_ok" : "support.error")));
        if (created) {
            QVERIFY(page.subjectField()->text().isEmpty());
            QVERIFY(page.descriptionField()->toPlainText().isEmpty());
            QTRY_COMPARE(page._tickets.size(), 1);
            QTRY_COMPARE(page.ticketList()->findChildren<QLabel *>(QStringLiteral("statusChip")).size(), 1);
        } else {
            QCOMPARE(page.subjectField()->text(), QStringLiteral("  Spain is slow  "));
            QCOMPARE(page.descriptionField()->toPlainText(),
                     QStringLiteral("Pages load slowly since this morning."));
        }
    }

    // Chips: the translated status in its colour; an unknown status shows the
    // back end's own text in grey; no status at all counts as open.
    void supportStatusChips() {
        server->on("GET", "/api/tickets/", StubServer::Reply{200, R"([{"subject":"a","status":"open"},
                                               {"subject":"b","status":"in_progress"},
                                               {"subject":"c","status":"closed"},
                                               {"subject":"d","status":"waiting","status_display":"Waiting for you"},
                                               {"subject":"e"}])"});
        SupportTicketsPage page;
        page.resize(1000, 700);
        page.show();
        QTRY_VERIFY(!page._loading);
        const auto chips = page.ticketList()->findChildren<QLabel *>(QStringLiteral("statusChip"));
        QCOMPARE(chips.size(), 5);
        const QList<QPair<QString, QString>> expected{
            {t("support.status.open"), QStringLiteral("#2563eb")},
            {t("support.status.in_progress"), QStringLiteral("#d97706")},
            {t("support.status.closed"), QStringLiteral("#16a34a")},
            {QStringLiteral("Waiting for you"), QStringLiteral("#6b7280")},
            {t("support.status.open"), QStringLiteral("#2563eb")},
        };
        for (int i = 0; i < chips.size(); ++i) {
            QCOMPARE(chips[i]->text(), expected[i].first);
            QVERIFY2(chips[i]->styleSheet().contains(QStringLiteral("color: ") + expected[i].second),
                     qPrintable(chips[i]->styleSheet()));
        }
    }

    // ------------------------------------------------------------ the switches

    void switchesShowTheStoredSettings() {
        autoStart->enabled = true;
        VeldraSettingsSection section;
        section.resize(1100, 700);
        section.show();
        QTRY_VERIFY(!section._loading);
        // A fresh store: reconnection on, diagnostics off; start as the system says.
        QVERIFY(section.autoReconnectSwitch()->isChecked());
        QVERIFY(!section.diagnosticsSwitch()->isChecked());
        QVERIFY(section.autoStartSwitch()->isChecked());
    }

    void reconnectAndDiagnosticsSwitchesAreStored() {
        VeldraSettingsSection section;
        section.resize(1100, 700);
        section.show();
        QTRY_VERIFY(!section._loading);

        QTest::mouseClick(section.autoReconnectSwitch(), Qt::LeftButton);
        QTRY_VERIFY(!test::await(VeldraSettingsPrefs::getAutoReconnectLast()));
        QVERIFY(!section.autoReconnectSwitch()->isChecked());
        QTRY_VERIFY(
            Toast::visibleTexts(&section).contains(t("veldra.settings.connection.auto_reconnect_off")));
        QTest::mouseClick(section.autoReconnectSwitch(), Qt::LeftButton);
        QTRY_VERIFY(test::await(VeldraSettingsPrefs::getAutoReconnectLast()));
        QTRY_VERIFY(
            Toast::visibleTexts(&section).contains(t("veldra.settings.connection.auto_reconnect_on")));

        QTest::mouseClick(section.diagnosticsSwitch(), Qt::LeftButton);
        QTRY_VERIFY(test::await(VeldraSettingsPrefs::getVeldraSendDiagnostics()));
        QVERIFY(section.diagnosticsSwitch()->isChecked());
    }

    // The start switch, in the Veldra and the invited settings alike: a
    // change runs with a progress circle; a second flip meanwhile is ignored;
    // a failed change puts the switch back.
    void startSwitch_data() {
        QTest::addColumn<bool>("invited");
        QTest::addColumn<bool>("fails");
        QTest::newRow("change made") << false << false;
        QTest::newRow("change fails") << false << true;
        QTest::newRow("invited, change made") << true << false;
        QTest::newRow("invited, change fails") << true << true;
    }
    void startSwitch() {
        QFETCH(bool, invited);
        QFETCH(bool, fails);
        autoStart->failNext = fails;
        std::unique_ptr<QWidget> section;
        AutoStartRow *row = nullptr;
        std::function<bool()> loading;
        if (invited) {
            auto *s = new InvitedSettingsSection;
            section.reset(s), row = s->autoStartRow(), loading = [s] { return s->_loading; };
        } else {
            auto *s = new VeldraSettingsSection;
            section.reset(s), row = s->autoStartRow(), loading = [s] { return s->_loading; };
        }
        section->resize(1100, 700);
        section->show();
        QTRY_VERIFY(!loading());
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        QVERIFY(row->busy());
        QVERIFY(row->toggle()->isChecked()); // moves at once
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        QVERIFY(row->toggle()->isChecked()); // the second flip is ignored
        QTRY_VERIFY(!row->busy());
        QCOMPARE(autoStart->changes, 1);
        QCOMPARE(row->toggle()->isChecked(), !fails);
        QCOMPARE(autoStart->enabled, !fails);
    }
};

QTEST_MAIN(SettingsCardsTest)
#include "settings_cards_test.moc"
