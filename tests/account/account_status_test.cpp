// The account-status check (fail-open, lenient reading, its log lines) and
// the e-mail gate that takes the user to a verification or blocked page.
#include "account/account_status_service.h"
#include "account/auth_service.h"
#include "account/email_gate.h"
#include "auth_recording_navigator.h"
#include "core/durations.h"
#include "support/app_log_service.h"
#include "support/await.h"
#include "support/fakes.h"
#include "support/silent_server.h"
#include "support/stub_server.h"

#include <QtTest>

using namespace std::chrono_literals;
using Reply = StubServer::Reply;

// The data slots and QFETCH pass values through QVariant, so the enum has to be known to Qt's
// metatype system. The macro must stand at global scope, before the first
// addColumn<AccountStatus>.
Q_DECLARE_METATYPE(AccountStatus)

namespace {
// Filters the log buffer by tag and level and keeps the buffer's order, so a test can compare
// whole lists or take last() as the newest line. The buffer is static; init() empties it so that
// lines of an earlier row do not count here.
QStringList statusLog(LogLevel level) {
    QStringList lines;
    for (const auto &e : AppLogService::getBuffer())
        if (e.tag == QLatin1String("account_status") && e.level == level) lines.append(e.message);
    return lines;
}
} // namespace

class AccountStatusTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before each test function and again for each data row, so a row starts
    // with new stores, a new server, an empty log and a gate without a navigator. The server must
    // exist before its address goes into the settings. The stored "a0" makes the default case a
    // signed-in one; tests of a missing session remove it.
    void init() {
        tp = std::make_unique<TestPlatform>();
        server = std::make_unique<StubServer>();
        tp->settings->apiBaseUrl = server->baseUrl();
        tp->secrets->values.insert("auth_token", "a0");
        AppLogService::resetForTests();
        EmailGate::resetForTests();
    }
    // By now a RecordingNavigator local to the test has been destroyed, so the gate is reset
    // before anything else and keeps no pointer to it into the next test.
    void cleanup() {
        EmailGate::resetForTests();
        server.reset();
        tp.reset();
    }

    // The rows fix both the lenient reading and the precedence: suspended, then e-mail
    // verification, then the inactive cases (canceled before payment pending), and a finished
    // trial only while the account is active.
    void bodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AccountStatus>("expected");
        // Absent members take their defaults: active counts as true and the blocking flags as
        // false, which gives ok.
        QTest::newRow("empty object: defaults") << QByteArray("{}") << AccountStatus::ok;
        QTest::newRow("only inactive") << QByteArray(R"({"active": false})") << AccountStatus::paymentPending;
        // Cancelation is looked at only once the account is inactive; there it wins over the
        // payment-pending result that "active": false alone gives in the row above.
        QTest::newRow("inactive and canceled yes")
            << QByteArray(R"({"active": false, "canceled": "yes"})") << AccountStatus::canceled;
        QTest::newRow("suspended wins")
            << QByteArray(R"({"suspended": 1, "requires_email_verification": true})")
            << AccountStatus::suspended;
        // The text " Yes " is trimmed and read without regard to case. Verification comes before
        // the inactive check, otherwise this row would give paymentPending.
        QTest::newRow("verification")
            << QByteArray(R"({"requires_email_verification": " Yes ", "active": false})")
            << AccountStatus::emailVerification;
        QTest::newRow("active trial expired")
            << QByteArray(R"({"active": "true", "trial_expired": "1"})") << AccountStatus::trialExpired;
        // Same trial flag as the row above, but with an inactive account the trial is not
        // consulted and the answer is paymentPending.
        QTest::newRow("inactive trial expired")
            << QByteArray(R"({"active": false, "trial_expired": true})") << AccountStatus::paymentPending;
        QTest::newRow("active and canceled")
            << QByteArray(R"({"active": true, "canceled": true})") << AccountStatus::ok;
        // "maybe" cannot be read as a boolean, so active falls back to true and the canceled flag
        // has no effect.
        QTest::newRow("unreadable active counts as true")
            << QByteArray(R"({"active": "maybe", "canceled": 1})") << AccountStatus::ok;
        // A numeric 0 reads as false. Active is therefore really false here, not defaulted, and
        // with canceled also 0 the result is paymentPending.
        QTest::newRow("numbers") << QByteArray(R"({"active": 0, "canceled": 0, "suspended": 0})")
                                 << AccountStatus::paymentPending;
        // A list and an object are unreadable as booleans, so both members take their defaults
        // (suspended false, active true) without an error line.
        QTest::newRow("wrong types everywhere")
            << QByteArray(R"({"suspended": [1], "active": {"x": 0}})") << AccountStatus::ok;
    }
    // Checks the returned status together with the last info line, which must name the same
    // status. The error list must be empty, because an odd member in a proper object is a default
    // and not a failure.
    void bodies() {
        QFETCH(QByteArray, body);
        QFETCH(AccountStatus, expected);
        server->on("GET", "/api/account-status/", Reply{200, body});
        QCOMPARE(test::await(AccountStatusService::check()), expected);
        QCOMPARE(statusLog(LogLevel::info).last(),
                 QStringLiteral("result → AccountStatus.") + accountStatusName(expected));
        QVERIFY(statusLog(LogLevel::error).isEmpty());
    }

    void logLinesOfAnAnswer() {
        const QByteArray body = R"({"active": false, "canceled": true, "trial_expired": true})";
        server->on("GET", "/api/account-status/", Reply{200, body});
        QCOMPARE(test::await(AccountStatusService::check()), AccountStatus::canceled);
        // The complete list is compared, so an extra, missing or reordered info line fails. The
        // summary line holds four of the flags; trial_expired is true in the body but is not part
        // of it.
        QCOMPARE(statusLog(LogLevel::info),
                 (QStringList{"GET " + server->baseUrl() + "/api/account-status/",
                              "response 200: " + QString::fromUtf8(body),
                              "suspended=false requires_email=false active=false canceled=true",
                              "result → AccountStatus.canceled"}));
    }

    // Each row must end in AccountStatus::ok. A missing answer or a status other than 200 leaves a
    // warning, while a 200 whose body is no JSON object leaves an error.
    void failuresOpen_data() {
        QTest::addColumn<int>("status"); // 0 = no session
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning"); // empty = an error line instead
        // The body says suspended, yet a status other than 200 must keep it from being read: the
        // result stays ok.
        QTest::newRow("500") << 500 << QByteArray(R"({"suspended": true})") << "non-200: 500 → fail-open";
        QTest::newRow("403 other") << 403 << QByteArray(R"({"code":"x"})") << "non-200: 403 → fail-open";
        // Without any token no request is made, so there is no status to print and the line says
        // null.
        QTest::newRow("no session") << 0 << QByteArray() << "non-200: null → fail-open";
        // The suspended flag sits inside a list. Only a top-level object is accepted, so it must
        // not block the user.
        QTest::newRow("list") << 200 << QByteArray(R"([{"suspended": true}])") << "";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>suspended</html>") << "";
        QTest::newRow("empty body") << 200 << QByteArray() << "";
        QTest::newRow("huge not JSON") << 200 << QByteArray(3 * 1024 * 1024, 'x') << "";
    }
    void failuresOpen() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        // Removes the "a0" that init() stored, which leaves neither an access nor a refresh token.
        if (status == 0) tp->secrets->values.clear();
        server->on("GET", "/api/account-status/", Reply{status, body});
        QCOMPARE(test::await(AccountStatusService::check()), AccountStatus::ok);
        // A failure is logged at one level only, so each branch also checks that the other level
        // stayed empty.
        if (!warning.isEmpty()) {
            QCOMPARE(statusLog(LogLevel::warn), QStringList{warning});
            QVERIFY(statusLog(LogLevel::error).isEmpty());
        } else {
            const QStringList errors = statusLog(LogLevel::error);
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].startsWith(QStringLiteral("error → fail-open — ")), qPrintable(errors[0]));
            QVERIFY(statusLog(LogLevel::warn).isEmpty());
        }
    }

    // Covers two ways of getting no answer: a server that accepts and stays silent, and a port
    // where nobody listens. Both must fail open with an error line.
    void networkFailuresOpen() {
        Durations d;
        // With the limit cut to 150 ms the silent server leads to a timeout quickly.
        d.accountStatusRequest = 150ms;
        ScopedDurations shrink(d);
        SilentServer silent;
        tp->settings->apiBaseUrl = silent.baseUrl();
        QCOMPARE(test::await(AccountStatusService::check()), AccountStatus::ok);
        QCOMPARE(statusLog(LogLevel::error).size(), 1);
        QVERIFY(statusLog(LogLevel::error)[0].contains("timeout"));

        tp->settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        QCOMPARE(test::await(AccountStatusService::check()), AccountStatus::ok);
        // The log is not emptied between the two halves, so the count goes from 1 to 2: one line
        // for the timeout and one for the refused connection.
        QCOMPARE(statusLog(LogLevel::error).size(), 2);
    }

    void requestHeaders_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QByteArray>("xService"); // empty = not sent
        QTest::newRow("first stored service") << QStringList{"veldra", "quelta"} << QByteArray("veldra");
        QTest::newRow("no services") << QStringList{} << QByteArray();
    }
    void requestHeaders() {
        QFETCH(QStringList, services);
        QFETCH(QByteArray, xService);
        // The list is stored only when the row has one, so the second row tests a missing key and
        // not a stored empty list.
        if (!services.isEmpty()) tp->prefs->setStringList("user_services", services);
        server->on("GET", "/api/account-status/", Reply{200, "{}"});
        test::await(AccountStatusService::check());
        // value(0) yields a default-made request if none arrived, so the next comparison fails
        // with a message instead of indexing out of range.
        const auto r = server->requestsTo("/api/account-status/").value(0);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer a0"));
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        // value() returns an empty array both for a missing header and for an empty one, so
        // presence is compared separately. With no services the header must be left out.
        QCOMPARE(r.headers.contains("x-service"), !xService.isEmpty());
        QCOMPARE(r.headers.value("x-service"), xService);
    }

    // A check also refreshes the stored flags. The readable members are written, with "active"
    // going to the key account_active, and an unreadable one leaves the stored value alone.
    void answerUpdatesTheCachedFlags() {
        auto &prefs = *tp->prefs;
        prefs.setBool("requires_email_verification", true);
        // Starts as true so that the "no" in the answer visibly turns it to false.
        prefs.setBool("is_free_plan", true);
        server->on("GET", "/api/account-status/",
                   Reply{200, R"({"email_verified": true, "active": false, "is_free_plan": "no",
                                  "requires_email_verification": "unknown"})"});
        test::await(AccountStatusService::check());
        QCOMPARE(prefs.getBool("email_verified"), std::optional<bool>(true));
        QCOMPARE(prefs.getBool("account_active"), std::optional<bool>(false));
        QCOMPARE(prefs.getBool("is_free_plan"), std::optional<bool>(false));
        QCOMPARE(prefs.getBool("requires_email_verification"), std::optional<bool>(true)); // unreadable: kept
    }

    // The check goes through the authenticated-request wrapper, which reacts to the blocking code
    // in a 403 by itself. The check still returns ok as for other non-200 answers, and the page is
    // opened by the gate, not by the returned status.
    void blockingAnswerOfTheCheckOpensTheGateAndFailsOpen() {
        RecordingNavigator nav;
        EmailGate::setNavigator(&nav);
        server->on("GET", "/api/account-status/", Reply{403, R"({"code":"account_suspended"})"});
        QCOMPARE(test::await(AccountStatusService::check()), AccountStatus::ok);
        QCOMPARE(nav.shown, QStringList{"blocked:suspended"});
    }

    // --- the e-mail gate ---------------------------------------------------------

    void firstTriggerWins() {
        RecordingNavigator nav;
        // Holding the frames back separates the moment a trigger is accepted from the moment its
        // page appears, so triggers can also arrive in between.
        nav.deferFrames = true;
        EmailGate::setNavigator(&nav);
        EmailGate::triggerAccountBlock(AccountSuspendedType::suspended);
        EmailGate::triggerEmailVerification();
        EmailGate::triggerAccountBlock(AccountSuspendedType::paymentPending);
        QVERIFY(nav.shown.isEmpty()); // shown after the next frame only
        // One queued frame for three triggers: the later two were dropped when they came in, not
        // when the frame was drawn.
        QCOMPARE(nav.pendingFrames.size(), 1);
        nav.drawFrame();
        QCOMPARE(nav.shown, QStringList{"blocked:suspended"});
        EmailGate::triggerEmailVerification(); // still shown: dropped
        nav.drawFrame();
        QCOMPARE(nav.shown, QStringList{"blocked:suspended"});
    }

    void twoBlocking403sAtOnceShowOneScreen() {
        RecordingNavigator nav;
        EmailGate::setNavigator(&nav);
        server->on("GET", "/api/a/", Reply{403, R"({"code":"account_suspended"})"});
        server->on("GET", "/api/b/", Reply{403, R"({"code":"email_not_verified"})"});
        // Builds a wrapped GET for one path. The URL is captured by value because the wrapper may
        // run the inner function after this lambda has returned, and again with a new token.
        auto call = [this](const QString &path) {
            const QUrl url(server->baseUrl() + path);
            return AuthService::authenticatedRequest([url](QString token) {
                HttpHeaders h;
                h.add("Authorization", "Bearer " + token.toUtf8());
                return Http::get(url, h, 3000ms);
            });
        };
        test::await(call("/api/a/"));
        test::await(call("/api/b/"));
        // Both answers carry a blocking code, but the page of the first is still showing when the
        // second comes, so only that one is recorded.
        QCOMPARE(nav.shown, QStringList{"blocked:suspended"});
        QVERIFY(AuthService::requiresEmailVerification()); // the flag is still stored
    }

    void triggerBeforeTheRootIsDroppedWithoutBlocking() {
        EmailGate::triggerEmailVerification();
        // A trigger without a navigator must not mark the gate as showing. If it did, the trigger
        // further down would be dropped as a duplicate and the user would see no page.
        QVERIFY(!EmailGate::showing());
        RecordingNavigator nav;
        EmailGate::setNavigator(&nav);
        EmailGate::triggerAccountBlock(AccountSuspendedType::paymentPending);
        QCOMPARE(nav.shown, QStringList{"blocked:paymentPending"});
    }

    void gateOpensAgainOnceItsPageHasGone_data() {
        QTest::addColumn<bool>("byLogout");
        QTest::newRow("page left the stack") << false;
        QTest::newRow("log-out action") << true;
    }
    // While its page is up the gate drops further triggers, so it has to be told when the page
    // goes. The navigator recorded the two callbacks the gate passed along; running either must
    // free the gate.
    void gateOpensAgainOnceItsPageHasGone() {
        QFETCH(bool, byLogout);
        RecordingNavigator nav;
        EmailGate::setNavigator(&nav);
        EmailGate::triggerEmailVerification();
        QVERIFY(EmailGate::showing());
        if (byLogout)
            nav.lastOnLogout();
        else
            nav.lastOnLeft();
        QVERIFY(!EmailGate::showing());
        EmailGate::triggerAccountBlock(AccountSuspendedType::suspended);
        // The log-out callback also sends the user to the login page, hence the extra "login"
        // entry. Leaving the stack only frees the gate.
        const QStringList expected = byLogout ? QStringList{"email", "login", "blocked:suspended"}
                                              : QStringList{"email", "blocked:suspended"};
        QCOMPARE(nav.shown, expected);
    }

private:
    // Rebuilt by init() for each row, so stored values and scripted replies do not carry over from
    // one row to the next.
    std::unique_ptr<TestPlatform> tp;
    std::unique_ptr<StubServer> server;
};

// No widget is created, since RecordingNavigator stands in for the pages, so a QCoreApplication
// without a GUI is enough.
QTEST_GUILESS_MAIN(AccountStatusTest)
#include "account_status_test.moc"
