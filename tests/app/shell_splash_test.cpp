#include "support/shell_fixture.h"

#include "account/account_suspended_page.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "account/no_internet_page.h"
#include "i18n/i18n.h"
#include "pages/zorvik_dashboard.h"

#include <QPushButton>

namespace {
// Answers the first read of the access token; every later one comes too late
// and reads nothing, as the keyring store does after its time-out.
struct SlowKeyring : MemorySecretStore {
    int reads = 0;
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (key == AuthService::kAuthToken && ++reads > 1) co_return std::nullopt;
        co_return values.value(key);
    }
};
} // namespace

// The splash decision routes every account state to exactly one screen, in
// place, and records the plan for diagnostics only on the dashboard paths.
class SplashRoutesTest : public QObject {
    Q_OBJECT
private slots:
    void routes_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("plan"); // null = none stored
        QTest::addColumn<QByteArray>("statusBody");
        QTest::addColumn<QString>("expectedState");
        QTest::addColumn<QString>("expectedService"); // empty = unchanged (absent)

        const QByteArray ok = R"({"active": true})";
        QTest::newRow("signed out") << false << QString() << ok << "login"
                                    << "";
        QTest::newRow("veldra mixed case") << true << "Veldra" << ok << "veldra"
                                           << "veldra";
        QTest::newRow("quelta") << true << "quelta" << ok << "quelta"
                                << "quelta";
        QTest::newRow("invited") << true << "INVITED" << ok << "invited"
                                 << "invited";
        QTest::newRow("zorvik") << true << "zorvik" << ok << "zorvik"
                                << "zorvik";
        QTest::newRow("unknown plan keeps its name") << true << "Premium" << ok << "zorvik"
                                                     << "premium";
        QTest::newRow("no plan stored") << true << QString() << ok << "zorvik"
                                        << "zorvik";
        QTest::newRow("unverified") << true << "veldra"
                                    << QByteArray(R"({"requires_email_verification": true})")
                                    << "emailVerification"
                                    << "";
        QTest::newRow("suspended beats unverified")
            << true << "veldra" << QByteArray(R"({"suspended": 1, "requires_email_verification": true})")
            << "suspended"
            << "";
        QTest::newRow("payment pending")
            << true << "veldra" << QByteArray(R"({"active": false})") << "paymentPending"
            << "";
        QTest::newRow("canceled") << true << "veldra" << QByteArray(R"({"active": false, "canceled": "yes"})")
                                  << "canceled"
                                  << "";
        QTest::newRow("trial expired")
            << true << "veldra" << QByteArray(R"({"active": "true", "trial_expired": "1"})") << "trialExpired"
            << "";
        QTest::newRow("status 500 fails open") << true << "quelta" << QByteArray("<html>oops") << "quelta"
                                               << "quelta";
    }

    void routes() {
        QFETCH(bool, signedIn);
        QFETCH(QString, plan);
        QFETCH(QByteArray, statusBody);
        QFETCH(QString, expectedState);
        QFETCH(QString, expectedService);

        ShellFixture f;
        if (signedIn) f.signIn(plan);
        const int status = statusBody.startsWith('<') ? 500 : 200;
        f.server.on("GET", QStringLiteral("/api/account-status/"), StubServer::Reply{status, statusBody});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        QCOMPARE(splashStateName(f.splash()->state()), expectedState);
        // Shown in place: the splash screen stays the only screen.
        QCOMPARE(f.stack()->depth(), 1);
        QCOMPARE(AppLogService::currentService.value_or(QString()), expectedService);

        if (expectedState == QLatin1String("login"))
            QVERIFY(qobject_cast<LoginPage *>(f.splash()->content()));
        if (expectedState == QLatin1String("zorvik"))
            QVERIFY(qobject_cast<ZorvikDashboard *>(f.splash()->content()));
        if (expectedState == QLatin1String("emailVerification"))
            QVERIFY(qobject_cast<EmailVerificationPage *>(f.splash()->content()));
        if (expectedState == QLatin1String("canceled")) {
            auto *page = qobject_cast<AccountSuspendedPage *>(f.splash()->content());
            QVERIFY(page);
            QCOMPARE(page->type(), AccountSuspendedType::canceled);
        }
    }

    // A stored session the back end refuses (and whose refresh it refuses
    // too) is cleared on the way: the status check still fails open, but the
    // user is signed out and must land on the login page, not on a dashboard.
    void refusedSessionGoesToLogin() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{401, R"({"detail":"expired"})"});
        f.server.on("POST", QStringLiteral("/api/token/refresh/"),
                    StubServer::Reply{401, R"({"detail":"invalid"})"});
        f.server.on("POST", QStringLiteral("/api/logout/"), StubServer::Reply{200, "{}"});
        f.startApp();
        // The login page, telling the user that the session ended.
        QTRY_VERIFY(f.find<LoginPage>() && f.find<LoginPage>()->isVisible());
        QCOMPARE(f.find<LoginPage>()->error(), tr_(QStringLiteral("login.session_ended")));
        QVERIFY(f.platform.secrets->values.isEmpty());
        QTest::qWait(100);
        QVERIFY(!AppLogService::currentService);
    }

    // A keyring that answers the first read and then too late (the store
    // reads nothing then) says nothing about the session: a signed-in user
    // whose account is fine reaches the dashboard.
    void slowKeyringKeepsTheUserSignedIn() {
        ShellFixture f;
        f.signIn(QStringLiteral("quelta"));
        auto slow = std::make_shared<SlowKeyring>();
        slow->values = f.platform.secrets->values;
        f.platform.secrets = slow;
        f.platform.install();
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        QVERIFY(slow->reads > 1);
        QCOMPARE(splashStateName(f.splash()->state()), QStringLiteral("quelta"));
    }

    // The diagnostics upload starts on dashboard paths only.
    void autoUploadOnlyOnDashboards_data() {
        QTest::addColumn<QByteArray>("statusBody");
        QTest::addColumn<int>("uploads");
        QTest::newRow("dashboard") << QByteArray(R"({"active": true})") << 1;
        QTest::newRow("blocked") << QByteArray(R"({"suspended": true})") << 0;
        QTest::newRow("unverified") << QByteArray(R"({"requires_email_verification": true})") << 0;
    }
    void autoUploadOnlyOnDashboards() {
        QFETCH(QByteArray, statusBody);
        QFETCH(int, uploads);
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.platform.prefs->setBool(QStringLiteral("veldra_send_diagnostics"), true);
        f.server.on("GET", QStringLiteral("/api/account-status/"), StubServer::Reply{200, statusBody});
        f.server.on("POST", QStringLiteral("/api/app/logs/"), StubServer::Reply{201, "{}"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        QTest::qWait(300);
        QCOMPARE(f.server.requestsTo(QStringLiteral("/api/app/logs/")).size(), uploads);
    }

    // Both probes fail: the no-internet page, one warning, and its retry runs
    // the whole decision again.
    void noInternetAndRetry() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.platform.settings->apiBaseUrl = QStringLiteral("http://127.0.0.1:9");
        f.platform.settings->connectivityCheckUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
        f.platform.settings->captivePortalUrl = QStringLiteral("http://127.0.0.1:9/hotspot");
        f.platform.install();
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        QCOMPARE(f.splash()->state(), SplashState::noInternet);
        const QStringList warnings = f.logMessages().filter(QStringLiteral("Sonda de Internet"));
        QCOMPARE(warnings,
                 QStringList{QStringLiteral("[Splash] Sonda de Internet 1/2 sin éxito, reintentando")});

        // The back end is back: retry decides afresh.
        f.platform.settings->apiBaseUrl = f.server.baseUrl();
        f.platform.install();
        auto *page = qobject_cast<NoInternetPage *>(f.splash()->content());
        QVERIFY(page);
        page->retryButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.splash()->state(), SplashState::veldra, 5000);
    }

    // The first probe fails, the second succeeds: one warning, decision goes on.
    void secondProbeSucceeds() {
        ShellFixture f;
        int pings = 0;
        f.server.on("GET", QStringLiteral("/api/ping/"), [&pings](const StubServer::Request &) {
            return StubServer::Reply{++pings == 1 ? 503 : 204, {}};
        });
        f.server.on("GET", QStringLiteral("/generate_204"), StubServer::Reply{503, {}});
        f.server.on("GET", QStringLiteral("/hotspot"), StubServer::Reply{503, {}});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        QCOMPARE(f.splash()->state(), SplashState::login);
        QCOMPARE(f.logMessages().filter(QStringLiteral("Sonda de Internet")).size(), 1);
    }

    // The gate pages' log-out goes to the login page in place and clears the session.
    void gateLogoutSwitchesToLoginInPlace() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"suspended": true})"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        auto *page = qobject_cast<AccountSuspendedPage *>(f.splash()->content());
        QVERIFY(page);
        SplashPage *splash = f.splash();
        page->logoutButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(splash->state(), SplashState::login, 3000);
        QCOMPARE(f.splash(), splash);
        QVERIFY(!f.platform.secrets->values.contains(AuthService::kAuthToken));
    }

    // Closing the window while the decision waits on a slow back end neither
    // crashes nor changes anything afterwards.
    void screenClosedDuringDecision() {
        ShellFixture f;
        f.signIn(QStringLiteral("veldra"));
        f.server.on("GET", QStringLiteral("/api/account-status/"),
                    StubServer::Reply{200, R"({"active": true})", "application/json", 300});
        f.startApp();
        QTest::qWait(80);
        f.window.reset();
        QTest::qWait(500);
        QVERIFY(!AppLogService::currentService.has_value());
    }
};

QTEST_MAIN(SplashRoutesTest)
#include "shell_splash_test.moc"
