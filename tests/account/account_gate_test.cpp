/*
 * Checks how the shell reacts when the back end says an account may not be used, with a stub
 * server giving scripted replies. A gate page is reached in two ways: at startup, as the content
 * of the splash after the account status call, or later, through EmailGate, as the only page on
 * the stack. Replies are registered before the action that needs them, and registering a path
 * again changes the answer for the next request. The cases then follow the ways out of a gate
 * page: log-out, a new check, a re-sent mail and the billing pages.
 */
#include "support/shell_fixture.h"

#include "account/account_suspended_page.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "i18n/i18n.h"
#include "widgets/busy_button.h"
#include "widgets/modal.h"
#include "widgets/toast.h"

#include <QPushButton>

namespace {
// Sends a GET through AuthService::authenticatedRequest, the path on which a blocking 403 is
// noticed; calling Http::send directly would bypass it. The path is taken by value because a
// coroutine keeps its own copy of such a parameter across suspension.
QCoro::Task<std::optional<HttpResponse>> wrappedGet(QString path) {
    const QUrl url = Http::apiUrl(path);
    // Named first: a temporary inside a co_await expression is mis-destroyed by g++ 12.
    const AuthService::Send send = [url](QString token) {
        // The token arrives as an argument, so authenticatedRequest decides which one is used and
        // the lambda holds only the address.
        HttpHeaders h;
        h.add("Authorization", "Bearer " + token.toUtf8());
        return Http::send("GET", url, h, {}, std::chrono::milliseconds(2000));
    };
    co_return co_await AuthService::authenticatedRequest(send);
}

// Starts signed in on a (placeholder) Veldra dashboard.
bool onDashboard(ShellFixture &f) {
    // The session has to be stored before startApp(), since the splash picks its screen from it.
    // The state is read only once the splash has settled; before that it could still be checking.
    f.signIn(QStringLiteral("veldra"));
    f.startApp();
    return f.waitSplashSettled() && f.splash()->state() == SplashState::veldra;
}
} // namespace

// Each case, and each data row, builds its own ShellFixture, so scripted replies and stored
// sessions do not carry over through the fixture.
class AccountGateTest : public QObject {
    Q_OBJECT
private slots:
    // A blocking 403 from any call replaces the whole stack with the gate page;
    // a second trigger meanwhile is dropped.
    void firstTriggerWins() {
        ShellFixture f;
        QVERIFY(onDashboard(f));
        // The code is written in mixed case on purpose of the check below: it must still be
        // recognised as the suspended type.
        f.server.on("GET", QStringLiteral("/api/a/"),
                    StubServer::Reply{403, R"({"code":"Account_Suspended"})"});
        f.server.on("GET", QStringLiteral("/api/b/"),
                    StubServer::Reply{403, R"({"code":"email_not_verified"})", "application/json", 50});
        const auto a = test::await(wrappedGet(QStringLiteral("/api/a/")));
        // Sent only after the first call has returned, so its trigger arrives when the gate has
        // already been claimed. It names a different reason, which makes a wrongly accepted second
        // trigger visible as another page type.
        const auto b = test::await(wrappedGet(QStringLiteral("/api/b/")));
        QCOMPARE(a->status, 403); // the caller still gets the 403
        QCOMPARE(b->status, 403);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<AccountSuspendedPage *>(f.top()), 3000);
        QCOMPARE(qobject_cast<AccountSuspendedPage *>(f.top())->type(), AccountSuspendedType::suspended);
        QCOMPARE(f.stack()->depth(), 1);
        // Gives a late second page time to appear; without the pause the check after it could pass
        // too early.
        QTest::qWait(50);
        QVERIFY(qobject_cast<AccountSuspendedPage *>(f.top()));
        QVERIFY(EmailGate::showing());
    }

    // The status 403 alone must not open the gate, only the codes that stand for a blocked
    // account. The short wait lets a wrongly opened page show up before the checks.
    void otherCodesChangeNothing() {
        ShellFixture f;
        QVERIFY(onDashboard(f));
        f.server.on("GET", QStringLiteral("/api/a/"), StubServer::Reply{403, R"({"code":"forbidden"})"});
        test::await(wrappedGet(QStringLiteral("/api/a/")));
        QTest::qWait(50);
        QVERIFY(f.splash());
        QVERIFY(!EmailGate::showing());
    }

    void triggerBeforeRootIsDropped() {
        ShellFixture f;
        // No app has been started, so there is no stack to replace. The dropped trigger must not
        // leave the gate marked as showing, or the later email trigger would be ignored as a
        // second one.
        EmailGate::triggerAccountBlock(AccountSuspendedType::canceled);
        QVERIFY(!EmailGate::showing());
        QVERIFY(onDashboard(f));
        EmailGate::triggerEmailVerification();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<EmailVerificationPage *>(f.top()), 3000);
    }

    // Log-out from a gate page: session cleared, login page alone, gate re-armed.
    void gateLogoutReArms() {
        ShellFixture f;
        QVERIFY(onDashboard(f));
        EmailGate::triggerAccountBlock(AccountSuspendedType::trialExpired);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<AccountSuspendedPage *>(f.top()), 3000);
        // Log-out has to undo three things: the gate page, the gate's own flag, and the stored
        // token and plan. A flag left raised would keep the gate from opening for the next
        // account.
        qobject_cast<AccountSuspendedPage *>(f.top())->logoutButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(f.top()), 3000);
        QVERIFY(!EmailGate::showing());
        QVERIFY(!f.platform.secrets->values.contains(AuthService::kAuthToken));
        QVERIFY(!f.platform.prefs->contains(AuthService::kUserPlan));
    }

    // The HTTP status does not decide alone: 200 with an empty object counts as sent, while 200
    // with the status "queued" is shown as an error. The "verified" row ends in "still pending"
    // because the account status reply in resendOutcomes() goes on asking for verification.
    void resendOutcomes_data() {
        QTest::addColumn<StubServer::Reply>("reply");
        QTest::addColumn<QString>("toastKey");
        QTest::newRow("sent") << StubServer::Reply{200, "{}"} << "account.email_verification.resend_ok";
        QTest::newRow("cool-down 429")
            << StubServer::Reply{429, "{}"} << "account.email_verification.resend_cooldown";
        QTest::newRow("back end word")
            << StubServer::Reply{200, R"({"status":"queued"})"} << "account.email_verification.resend_error";
        QTest::newRow("dropped") << StubServer::Reply{200, {}, "application/json", 0, true}
                                 << "account.email_verification.resend_error";
        QTest::newRow("already verified, still pending") << StubServer::Reply{200, R"({"status":"verified"})"}
                                                         << "account.email_verification.still_pending";
    }
    void resendOutcomes() {
        QFETCH(StubServer::Reply, reply);
        QFETCH(QString, toastKey);
        ShellFixture f;
        Durations d = Durations::get();
        d.toastDefault = std::chrono::milliseconds(3000); // long enough to read
        // Has to be in place before the button is clicked, as the toast is looked for by polling
        // and a very short one could vanish between two looks.
        ScopedDurations longToasts(d);
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"requires_email_verification":true})"});
        f.server.on("POST", QStringLiteral("/api/resend-verification/"), reply);
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<EmailVerificationPage *>(f.splash()->content());
        QVERIFY(page);
        page->resendButton()->click();
        // The key is translated before comparing, since the page shows the translated text. The
        // check after it makes sure that the page has left its busy state in each outcome, so the
        // user can try again.
        QTRY_VERIFY_WITH_TIMEOUT(Toast::visibleTexts(page).contains(tr_(toastKey)), 5000);
        QVERIFY(!page->resending());
    }

    // A re-send answered "verified" re-checks at once; a usable account starts afresh.
    void resendVerifiedOpensSplash() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"requires_email_verification":true})"});
        f.server.on("POST", QStringLiteral("/api/resend-verification/"),
                    StubServer::Reply{200, R"({"status":"verified"})"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<EmailVerificationPage *>(f.splash()->content());
        QVERIFY(page);
        // Replaces the reply that led to the verification page. The order matters: set earlier,
        // the app would have opened the dashboard at startup and there would be no button to
        // click.
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"active":true})"});
        // The "verified" answer alone does not open the dashboard; the page asks for the account
        // status again and now gets an active account.
        page->resendButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.splash() && f.splash()->state() == SplashState::veldra, 5000);
    }

    // Coming back to the foreground re-checks silently, and never twice at once.
    void foregroundRecheckIsSilentAndSingle() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"requires_email_verification":true})"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<EmailVerificationPage *>(f.splash()->content());
        QVERIFY(page);
        // Startup has already asked for the status, so only the difference counts: if this is 1,
        // the total at the end has to be 2, although the app comes to the foreground twice.
        const int before = f.server.requestsTo(QStringLiteral("/api/account-status/")).size();
        f.server.on(
            "GET", QStringLiteral("/api/account-status/"),
            StubServer::Reply{200, R"({"requires_email_verification":true})", "application/json", 150});
        // The four switches follow each other without a wait, so the second return to the
        // foreground comes while the first check is still running and must not start another.
        AppLifecycle::instance().setForeground(false);
        AppLifecycle::instance().setForeground(true);
        AppLifecycle::instance().setForeground(false);
        AppLifecycle::instance().setForeground(true);
        QVERIFY(page->checking());
        QTRY_VERIFY_WITH_TIMEOUT(!page->checking(), 3000);
        QCOMPARE(f.server.requestsTo(QStringLiteral("/api/account-status/")).size(), before + 1);
        // The account is still unverified, which a re-check asked for by the user would report;
        // one caused by returning to the app has to stay quiet.
        QVERIFY(Toast::visibleTexts(page).isEmpty());
    }

    // An empty body is a marker for suspendedRecheck(), which turns it into a 502 reply. That row
    // expects the user to be let through: a back end that cannot answer must not keep an account
    // locked out.
    void suspendedRecheck_data() {
        QTest::addColumn<QByteArray>("statusBody");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("active again") << QByteArray(R"({"active":true})") << true;
        QTest::newRow("now canceled") << QByteArray(R"({"active":false,"canceled":true})") << false;
        QTest::newRow("back end down fails open") << QByteArray() << true;
    }
    void suspendedRecheck() {
        QFETCH(QByteArray, statusBody);
        QFETCH(bool, leaves);
        ShellFixture f;
        f.signIn(QStringLiteral("quelta"));
        // An inactive account with no further reason given is shown as payment pending, the
        // starting point for the three rows.
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"active":false})"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<AccountSuspendedPage *>(f.splash()->content());
        QVERIFY(page);
        QCOMPARE(page->type(), AccountSuspendedType::paymentPending);
        // A QPointer becomes null when the old splash is destroyed, so it can be compared safely
        // after the page has been left.
        QPointer<SplashPage> oldSplash = f.splash();
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    statusBody.isEmpty() ? StubServer::Reply{502, "bad gateway"}
                                         : StubServer::Reply{200, statusBody});
        AppLifecycle::instance().setForeground(false);
        AppLifecycle::instance().setForeground(true);
        if (leaves) {
            // Leaving means a new splash that runs the startup check again, not the old one
            // changing its content. f.splash() may be null while the pages are swapped, hence the
            // first condition.
            QTRY_VERIFY_WITH_TIMEOUT(
                f.splash() && f.splash() != oldSplash && f.splash()->state() == SplashState::quelta, 5000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!page->rechecking(), 3000);
            QTest::qWait(50);
            QCOMPARE(f.splash(), oldSplash.data());
            // The answer now says canceled, yet the page stays as it was opened: the re-check only
            // decides whether to leave and does not switch the page to another reason.
            QCOMPARE(page->type(), AccountSuspendedType::paymentPending);
        }
    }

    // The trial page asks first; confirming opens the login page with the token.
    void plansPageAfterConfirmation() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        // The expired trial wins over "active":true, so this account gets the gate page in spite
        // of being active.
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"active":true,"trial_expired":true})"});
        f.server.on("POST", QStringLiteral("/api/generate-portal-token/"),
                    StubServer::Reply{200, R"({"token":"tk9"})"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<AccountSuspendedPage *>(f.splash()->content());
        QVERIFY(page);
        page->actionButton()->click();
        // The click opens one dialog and nothing else yet; the browser address is expected only
        // after the confirm button inside it has been pressed.
        QTRY_COMPARE_WITH_TIMEOUT(ModalOverlay::openOverlays().size(), 1, 2000);
        auto *confirm =
            ModalOverlay::openOverlays().first()->findChild<QPushButton *>(QStringLiteral("portalConfirm"));
        QVERIFY(confirm);
        confirm->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.platform.desktop->opened.size(), 1, 3000);
        // The token from the reply, tk9, and the interface language both end up in the query of
        // the login page on the configured site.
        QCOMPARE(f.platform.desktop->opened[0].toString(),
                 f.server.baseUrl() + QStringLiteral("/login-page/?token=tk9&lang=en"));
    }

    // A portal answer on a foreign host is never opened; the button comes back.
    void paymentPortalRefusesForeignHost() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"active":false})"});
        f.server.on("POST", QStringLiteral("/api/billing/customer-portal/"),
                    StubServer::Reply{200, "{\"url\":\"https:\\/\\/evilstripe.com\\/p\\/1\"}"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<AccountSuspendedPage *>(f.splash()->content());
        QVERIFY(page);
        page->actionButton()->click();
        // The wait comes before the check on opened addresses, because an empty list right after
        // the click would prove nothing while the portal answer is still on its way.
        QTRY_VERIFY_WITH_TIMEOUT(page->actionButton()->isEnabled(), 3000);
        QVERIFY(f.platform.desktop->opened.isEmpty());
    }
};

// Supplies main() with a QApplication, which the widgets in these cases need; the moc output
// included below belongs to the class declared in this .cpp file.
QTEST_MAIN(AccountGateTest)
#include "account_gate_test.moc"
