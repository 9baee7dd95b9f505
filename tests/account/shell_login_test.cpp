/*
 * Runs the login page inside the started shell against a scripted stub server and checks what the
 * user sees and what goes over the wire. Each test builds its own ShellFixture, scripts the
 * replies it needs, gets the page from loginPage() and then presses the button or calls the page's
 * methods. Outcomes arrive through the event loop, so the tests poll for a banner, a splash state
 * or a new top page before comparing. The two table-driven tests take their replies and expected
 * results from the matching _data() slots.
 */
#include "support/shell_fixture.h"

#include "account/account_suspended_page.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "i18n/i18n.h"
#include "widgets/busy_button.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>

namespace {
// A body that is not a JSON object gives an empty object, so a later value() comparison fails on
// an empty string instead of crashing.
QJsonObject bodyOf(const StubServer::Request &r) {
    return QJsonDocument::fromJson(r.body).object();
}

// Signs in from a fresh login page on the root stack.
LoginPage *loginPage(ShellFixture &f) {
    f.startApp();
    // Null comes back both when the splash does not settle and when its content is some other
    // page, so callers check the pointer before using it.
    if (!f.waitSplashSettled()) return nullptr;
    return qobject_cast<LoginPage *>(f.splash()->content());
}
} // namespace

class LoginPageTest : public QObject {
    Q_OBJECT
private slots:
    void banners_data() {
        QTest::addColumn<StubServer::Reply>("reply");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("network");
        QTest::newRow("refused") << StubServer::Reply{401, R"({"detail":"bad"})"}
                                 << tr_(QStringLiteral("login.invalid_credentials")) << false;
        // An answer with an error status and no known code shows the same banner as a refusal. The
        // network flag stays false because the server did answer.
        QTest::newRow("server error")
            << StubServer::Reply{500, "oops"} << tr_(QStringLiteral("login.invalid_credentials")) << false;
        QTest::newRow("device limit 3")
            << StubServer::Reply{400, R"({"code":"device_limit_reached","limit":3})"}
            << trf_(QStringLiteral("login.device_limit_reached"),
                    {{QStringLiteral("limit"), QStringLiteral("3")}})
            << false;
        // The limit may come as a number or as text. Here "5" in quotes must fill the placeholder
        // just as the bare 3 does in the row above.
        QTest::newRow("device limit as text")
            << StubServer::Reply{400, R"({"code":"device_limit_reached","limit":"5"})"}
            << trf_(QStringLiteral("login.device_limit_reached"),
                    {{QStringLiteral("limit"), QStringLiteral("5")}})
            << false;
        QTest::newRow("device limit without number")
            << StubServer::Reply{400, R"({"code":"device_limit_reached"})"}
            << tr_(QStringLiteral("login.device_limit_reached_no_limit")) << false;
        QTest::newRow("connection dropped") << StubServer::Reply{200, {}, "application/json", 0, true}
                                            << tr_(QStringLiteral("login.network_error")) << true;
        // The body is a valid sign-in, so the network banner can only appear if the client gives
        // up before the held-back answer arrives.
        QTest::newRow("time-out") << StubServer::Reply{200, R"({"token":"t"})", "application/json", 3000}
                                  << tr_(QStringLiteral("login.network_error")) << true;
        QTest::newRow("garbage 200") << StubServer::Reply{200, "not json"}
                                     << tr_(QStringLiteral("login.invalid_credentials")) << false;
    }
    void banners() {
        QFETCH(StubServer::Reply, reply);
        QFETCH(QString, expected);
        QFETCH(bool, network);
        ShellFixture f;
        f.server.on("POST", QStringLiteral("/api/login/"), reply);
        LoginPage *page = loginPage(f);
        QVERIFY(page);
        page->userField()->setText(QStringLiteral("ana"));
        page->passwordField()->setText(QStringLiteral("secret"));
        page->enterButton()->click();
        // Both conditions matter: the banner alone could be seen while the page is still loading,
        // and the button check below needs the attempt to be over. The 5000 ms limit also outlasts
        // the slow reply of the time-out row.
        QTRY_VERIFY_WITH_TIMEOUT(page->error().has_value() && !page->loading(), 5000);
        QCOMPARE(*page->error(), expected);
        QCOMPARE(page->errorIsNetwork(), network);
        // What the user typed stays.
        QCOMPARE(page->userField()->text(), QStringLiteral("ana"));
        QVERIFY(page->enterButton()->isEnabled());
    }

    void validationOnSubmitOnly() {
        ShellFixture f;
        LoginPage *page = loginPage(f);
        QVERIFY(page);
        // Key events, unlike setText(), take the path of real typing. Three blanks must later
        // count as a missing user name, since the name is trimmed.
        QTest::keyClicks(page->userField(), QStringLiteral("   "));
        QVERIFY(page->userFieldError().isEmpty()); // not while typing
        page->enterButton()->click();
        // Gives a wrongly sent request time to reach the stub server; without this wait the empty
        // request list at the end would prove little.
        QTest::qWait(50);
        QCOMPARE(page->userFieldError(), tr_(QStringLiteral("login.email_required")));
        QCOMPARE(page->passwordFieldError(), tr_(QStringLiteral("login.password_required")));
        QVERIFY(f.server.requestsTo(QStringLiteral("/api/login/")).isEmpty());
    }

    // The user name is trimmed, the password is sent as typed (blanks too),
    // and a double press sends one sign-in.
    void sendsOnceTrimmedAndRoutesToSplash() {
        ShellFixture f;
        // The reply is held back so that the first sign-in is still under way when the next two
        // attempts come in and when loading() is checked.
        f.server.on("POST", QStringLiteral("/api/login/"),
                    StubServer::Reply{
                        200,
                        R"({"token":"a1","refresh":"r1","user":{"plan":"Veldra","services":["Veldra"]}})",
                        "application/json", 100});
        LoginPage *page = loginPage(f);
        QVERIFY(page);
        page->userField()->setText(QStringLiteral("  ana@example.com "));
        page->passwordField()->setText(QStringLiteral("   "));
        page->enterButton()->click();
        QTest::keyClick(page->passwordField(), Qt::Key_Return);
        // A third attempt goes past the button and the Return key, so disabling the widgets would
        // not be enough to keep the count at one.
        launch(page->_submit());
        QVERIFY(page->loading());
        // The splash pointer is tested on each poll before its state is read, as the login page is
        // being replaced meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(f.splash() && f.splash()->state() == SplashState::veldra, 5000);
        const auto logins = f.server.requestsTo(QStringLiteral("/api/login/"));
        // This check returns from the test on a mismatch, which keeps logins[0] below within
        // range.
        QCOMPARE(logins.size(), 1);
        QCOMPARE(bodyOf(logins[0]).value(QStringLiteral("username")).toString(),
                 QStringLiteral("ana@example.com"));
        QCOMPARE(bodyOf(logins[0]).value(QStringLiteral("password")).toString(), QStringLiteral("   "));
        QCOMPARE(bodyOf(logins[0]).value(QStringLiteral("platform")).toString(), QStringLiteral("linux"));
        // Depth 1 means the splash took the place of the login page and was not pushed on top of
        // it.
        QCOMPARE(f.stack()->depth(), 1);
    }

    void blockedAndUnverifiedOutcomes_data() {
        QTest::addColumn<QByteArray>("loginBody");
        QTest::addColumn<QByteArray>("statusBody");
        QTest::addColumn<QString>("page");
        // The status body says active, so only the flag in the sign-in answer can lead to the
        // verification page.
        QTest::newRow("flag from sign-in")
            << QByteArray(R"({"token":"a","user":{"requires_email_verification":true}})")
            << QByteArray(R"({"active":true})") << "EmailVerificationPage";
        // The sign-in answer carries no flag here, and the status gives it as the text "yes",
        // which must count as true.
        QTest::newRow("status says unverified")
            << QByteArray(R"({"token":"a"})") << QByteArray(R"({"requires_email_verification":"yes"})")
            << "EmailVerificationPage";
        // A bare active:false, with no reason given, must lead to the payment-pending form of the
        // suspended page.
        QTest::newRow("payment pending")
            << QByteArray(R"({"token":"a"})") << QByteArray(R"({"active":false})") << "AccountSuspendedPage";
    }
    void blockedAndUnverifiedOutcomes() {
        QFETCH(QByteArray, loginBody);
        QFETCH(QByteArray, statusBody);
        QFETCH(QString, page);
        ShellFixture f;
        LoginPage *login = loginPage(f);
        QVERIFY(login);
        f.server.on("POST", QStringLiteral("/api/login/"), StubServer::Reply{200, loginBody});
        f.server.on("GET", QStringLiteral("/api/account-status/"), StubServer::Reply{200, statusBody});
        login->userField()->setText(QStringLiteral("ana"));
        login->passwordField()->setText(QStringLiteral("pw"));
        login->enterButton()->click();
        // Comparing class names lets one text column name either page type.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(f.top()->metaObject()->className()), page, 5000);
        QCOMPARE(f.stack()->depth(), 1);
        // The new session is kept so the page can re-check.
        QVERIFY(f.platform.secrets->values.contains(AuthService::kAuthToken));
        // Only the payment-pending row enters here; for the verification page the cast gives null.
        if (auto *blocked = qobject_cast<AccountSuspendedPage *>(f.top())) {
            QCOMPARE(blocked->type(), AccountSuspendedType::paymentPending);
            blocked->logoutButton()->click();
            // The top page is asked for anew on each poll, because logging out replaces the page
            // that blocked points to.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(f.top()), 3000);
        }
    }

    void resetLinkCarriesSavedLanguageOrEn() {
        ShellFixture f;
        LoginPage *page = loginPage(f);
        QVERIFY(page);
        // No language has been saved yet, so this first call must fall back to en. Awaiting each
        // call in turn fixes the order of the opened links checked below.
        test::await(page->_openReset());
        f.platform.prefs->setString(QStringLiteral("app_locale_code"), QStringLiteral("gl"));
        test::await(page->_openReset());
        test::await(page->_openRegister());
        QCOMPARE(f.platform.desktop->opened.size(), 3);
        QCOMPARE(f.platform.desktop->opened[0].toString(),
                 f.server.baseUrl() + QStringLiteral("/reset_password/?lang=en"));
        QCOMPARE(f.platform.desktop->opened[1].toString(),
                 f.server.baseUrl() + QStringLiteral("/reset_password/?lang=gl"));
        // The plans link carries no lang parameter, even though gl is saved by now.
        QCOMPARE(f.platform.desktop->opened[2].toString(), f.server.baseUrl() + QStringLiteral("/plans/"));
    }
};

// The test class is declared in this .cpp, so its moc output has to be included after it for the
// meta-object to be linked.
QTEST_MAIN(LoginPageTest)
#include "shell_login_test.moc"
