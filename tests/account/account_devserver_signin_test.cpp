/*
 * Runs the real client shell against a development server process that is started once for the
 * whole run. Each case builds its own ShellFixture, redirects it to that server with point(), and
 * only then signs in or starts the app. Some cases go through the login form, others call
 * AuthService::login directly. The outcome is read from the page on top of the stack, from stored
 * tokens and preferences, or from both. The cases share the server process and its address, so a
 * case that ends sessions on the server acts on state that outlives its fixture.
 */
#include "support/shell_fixture.h"

#include "account/account_status_service.h"
#include "account/account_suspended_page.h"
#include "account/email_gate.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "account/user_service.h"
#include "dashboard/dashboard_sidebar.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/veldra_dashboard/veldra_settings_section.h"
#include "pages/zorvik_dashboard.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "zorvik/zorvik_service.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QToolButton>

// Real sign-ins of the seeded accounts against the development back end:
// each lands on its screen; an expired access token is renewed; a blocking
// 403 from a plan call shows the gate from anywhere.
class DevServerSignInTest : public QObject {
    Q_OBJECT
    QProcess m_server;
    // Set once in initTestCase() from the line the server prints, then used for the settings of
    // each fixture and for the control call that ends a session.
    QString m_base;

private slots:
    // Each account starts from a fresh process-wide state: a dashboard of the
    // previous case may have raised the transition flag or shown a gate page.
    void init() {
        // Qt Test calls init() before each data row as well as before each plain function, so the
        // ten rows of signIn() do not inherit flags from one another.
        VpnTransition::resetForTests();
        EmailGate::resetForTests();
        VeldraVpnService::resetForTests();
    }

    // A skip or a failure here keeps the test functions of this class from running, so they can
    // rely on m_base being filled.
    void initTestCase() {
        const auto env = QProcessEnvironment::systemEnvironment();
        const QString bin = env.value(QStringLiteral("QUELTA_DEVSERVER"));
        const QString seed = env.value(QStringLiteral("QUELTA_DEVSERVER_SEED"));
        if (!QFileInfo::exists(bin) || !QFileInfo::exists(seed + QStringLiteral("/accounts.json")))
            QSKIP("quelta-devserver is not built in this tree");
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real port
        // is therefore known only from the server's own output.
        m_server.start(bin, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                             seed + QStringLiteral("/accounts.json"), QStringLiteral("--settings"),
                             seed + QStringLiteral("/test-settings.json"), QStringLiteral("--quiet")});
        QVERIFY(m_server.waitForStarted(5000));
        // qWaitFor keeps the event loop turning while the server starts up; the process being
        // started does not yet mean that it has printed its address.
        QVERIFY(QTest::qWaitFor([this] { return m_server.canReadLine(); }, 10000));
        m_base = QString::fromUtf8(m_server.readLine()).trimmed();
        // Stops the run at once if the first line is something other than an address, instead of
        // letting each case time out later.
        QVERIFY(m_base.startsWith(QStringLiteral("http://")));
    }
    // The state check covers a process that was never started or has already exited. A running one
    // gets three seconds to end by itself before it is killed.
    void cleanupTestCase() {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(3000)) m_server.kill();
        }
    }

    // The user column doubles as the stem of the password: "trial" signs in with "trial-pass". The
    // screen column has to match the text built by describe() exactly, which is why the user
    // "cancelled" expects "canceled", the spelling used by typeName().
    void signIn_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("screen"); // splash state or page class
        QTest::newRow("veldra") << "veldra"
                                << "veldra";
        QTest::newRow("quelta") << "quelta"
                                << "quelta";
        QTest::newRow("invited") << "invited"
                                 << "invited";
        QTest::newRow("zorvik") << "zorvik"
                                << "zorvik";
        // A plan name that the client does not know has to land on the zorvik screen, not on an
        // error or back on the login page.
        QTest::newRow("unknown plan") << "premium"
                                      << "zorvik";
        QTest::newRow("unverified") << "unverified"
                                    << "EmailVerificationPage";
        QTest::newRow("suspended") << "suspended"
                                   << "AccountSuspendedPage/suspended";
        QTest::newRow("payment") << "payment"
                                 << "AccountSuspendedPage/paymentPending";
        QTest::newRow("cancelled") << "cancelled"
                                   << "AccountSuspendedPage/canceled";
        QTest::newRow("trial") << "trial"
                               << "AccountSuspendedPage/trialExpired";
    }
    // No session is stored beforehand, so the settled splash has to hold the login page. The
    // sign-in then goes through the same fields and button that a user has.
    void signIn() {
        QFETCH(QString, user);
        QFETCH(QString, screen);
        ShellFixture f;
        point(f);
        f.startApp();
        QVERIFY(f.waitSplashSettled(20000));
        auto *login = qobject_cast<LoginPage *>(f.splash()->content());
        QVERIFY(login);
        login->userField()->setText(user);
        login->passwordField()->setText(user + QStringLiteral("-pass"));
        login->enterButton()->click();
        // describe() gives an empty string while the splash is checking or shows the login page,
        // so the polling goes on until a final screen is reached. On a timeout the next line
        // reports where the app stopped.
        const bool reached = QTest::qWaitFor([&] { return describe(f) == screen; }, 10000);
        QVERIFY2(reached, qPrintable(QStringLiteral("on: ") + describe(f)));
    }

    // An error alone would also appear if the server could not be reached, so the case checks as
    // well that the refusal is not classed as a network error.
    void wrongPasswordShowsRefusal() {
        ShellFixture f;
        point(f);
        f.startApp();
        QVERIFY(f.waitSplashSettled(20000));
        auto *login = qobject_cast<LoginPage *>(f.splash()->content());
        login->userField()->setText(QStringLiteral("veldra"));
        login->passwordField()->setText(QStringLiteral("nope"));
        login->enterButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(login->error().has_value(), 10000);
        QVERIFY(!login->errorIsNetwork());
    }

    void expiredTokenIsRenewed() {
        ShellFixture f;
        point(f);
        QVERIFY(test::await(AuthService::login(QStringLiteral("zorvik"), QStringLiteral("zorvik-pass"))));
        // Replaces the access token alone and leaves the rest of what login stored, so the call
        // can succeed only if the client obtains a new token. The last check makes sure that the
        // new token was also saved.
        f.platform.secrets->values.insert(AuthService::kAuthToken, QStringLiteral("expired-or-forged"));
        const auto status = test::await(ZorvikService::fetchStatus());
        QVERIFY(status.has_value());
        QVERIFY(f.platform.secrets->values.value(AuthService::kAuthToken) !=
                QLatin1String("expired-or-forged"));
    }

    void blockedCallShowsGate() {
        ShellFixture f;
        point(f);
        QVERIFY(
            test::await(AuthService::login(QStringLiteral("suspended"), QStringLiteral("suspended-pass"))));
        // Has to come after login and before startApp(): it replaces the stored plan that the
        // splash goes by when it starts.
        f.platform.prefs->setString(AuthService::kUserPlan,
                                    QStringLiteral("zorvik")); // lands on a dashboard first
        f.startApp();
        QVERIFY(f.waitSplashSettled(20000));
        // The result is ignored because the case is about the side effect: the blocked call has to
        // bring up the gate page although nobody on the dashboard asked for it.
        test::await(ZorvikService::fetchStatus());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<AccountSuspendedPage *>(f.top()), 5000);
    }

    // The back end ends the session (tokens revoked, as after a password
    // change on another device): the next call that needs the user takes
    // them to the login page with a short notice, from any dashboard or
    // section, with the session cleared.
    void sessionEndedByTheBackEnd_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("where");
        QTest::newRow("veldra dashboard, countries reloaded") << "veldra"
                                                              << "home";
        QTest::newRow("veldra settings section") << "veldra"
                                                 << "settings";
        QTest::newRow("zorvik dashboard") << "zorvik"
                                          << "zorvik";
    }
    void sessionEndedByTheBackEnd() {
        QFETCH(QString, user);
        QFETCH(QString, where);
        ShellFixture f;
        point(f);
        QVERIFY(test::await(AuthService::login(user, user + QStringLiteral("-pass"))));
        f.startApp();
        QVERIFY(f.waitSplashSettled(20000));
        QCOMPARE(splashStateName(f.splash()->state()), user);
        // Null in the zorvik row, which skips the steps for the Veldra dashboard. The home and
        // settings branches below rely on it being found.
        auto *veldra = f.find<VeldraDashboard>();
        if (veldra) {
            // Waits until the first country list has arrived, so that the reload made later is a
            // new call with the ended session and not the initial load.
            QTRY_VERIFY_WITH_TIMEOUT(!veldra->findChild<VeldraCountriesCard *>()->rows().isEmpty(), 10000);
            if (where == QLatin1String("settings")) {
                QTest::mouseClick(
                    veldra->findChild<DashboardSidebar *>()->buttonAt(int(VeldraSection::settings)),
                    Qt::LeftButton);
                QTRY_VERIFY(veldra->findChild<VeldraSettingsSection *>());
            }
        }

        HttpHeaders json;
        json.add("Content-Type", "application/json");
        // For "veldra" the body becomes {"username":"veldra","kind":"all"}. The status is checked
        // next, because without an ended session the later wait for the login page would fail for
        // the wrong reason.
        const auto expired = test::await(Http::send(
            "POST", QUrl(m_base + QStringLiteral("/__control/expire")), json,
            QStringLiteral(R"({"username":"%1","kind":"all"})").arg(user).toUtf8(), std::chrono::seconds(5)));
        QCOMPARE(expired.status, 200);

        // The next identified call, as the user makes it.
        if (where == QLatin1String("home"))
            QTest::mouseClick(veldra->findChild<VeldraCountriesCard *>()->reloadButton(), Qt::LeftButton);
        else if (where == QLatin1String("settings"))
            launch([]() -> QCoro::Task<void> { co_await UserService::fetchMe(QStringLiteral("Veldra")); }());
        else
            launch([]() -> QCoro::Task<void> { co_await ZorvikService::fetchStatus(); }());

        // Null until the login page exists, hence the check before isVisible(). The calls above
        // were launched without being awaited, so the page is the first sign that they have
        // finished.
        QTRY_VERIFY_WITH_TIMEOUT(f.find<LoginPage>() && f.find<LoginPage>()->isVisible(), 10000);
        QCOMPARE(f.find<LoginPage>()->error(), tr_(QStringLiteral("login.session_ended")));
        // A depth of one means that no dashboard is left below the login page to go back to. The
        // two checks after it cover the stored session and the remembered plan.
        QCOMPARE(f.stack()->depth(), 1);
        QVERIFY(!test::await(AuthService::ensureSession()));
        QCOMPARE(AuthService::getUserPlan(), std::nullopt);
    }

private:
    // Call it before startApp() and before any request. The connectivity and captive portal
    // addresses are redirected too, so those checks do not depend on the network of the machine
    // running the tests.
    void point(ShellFixture &f) {
        f.platform.settings->apiBaseUrl = m_base;
        f.platform.settings->webSiteUrl = m_base;
        f.platform.settings->connectivityCheckUrl = m_base + QStringLiteral("/generate_204");
        f.platform.settings->captivePortalUrl = m_base + QStringLiteral("/hotspot");
        f.platform.install();
    }

    // Turns the current screen into a text that can be compared with the data table. The splash
    // may be the top page itself or sit inside it, so both are tried. Its content is looked at
    // before its state, because a gate page can be hosted by the splash. An empty result means
    // that no final screen is showing yet.
    static QString describe(ShellFixture &f) {
        QWidget *top = f.top();
        if (!top) return {};
        SplashPage *s = qobject_cast<SplashPage *>(top);
        if (!s) s = top->findChild<SplashPage *>();
        if (s) {
            if (auto *blocked = qobject_cast<AccountSuspendedPage *>(s->content()))
                return QStringLiteral("AccountSuspendedPage/") + typeName(blocked->type());
            if (qobject_cast<EmailVerificationPage *>(s->content()))
                return QStringLiteral("EmailVerificationPage");
            if (s->state() == SplashState::checking || s->state() == SplashState::login) return {};
            return splashStateName(s->state());
        }
        if (auto *blocked = qobject_cast<AccountSuspendedPage *>(top))
            return QStringLiteral("AccountSuspendedPage/") + typeName(blocked->type());
        if (qobject_cast<EmailVerificationPage *>(top)) return QStringLiteral("EmailVerificationPage");
        return {};
    }
    // The switch has no default, so compilers that warn about unhandled enumerators point here
    // when a type is added. The final return is reached only for a value outside the four cases.
    static QString typeName(AccountSuspendedType t) {
        switch (t) {
        case AccountSuspendedType::suspended:
            return QStringLiteral("suspended");
        case AccountSuspendedType::paymentPending:
            return QStringLiteral("paymentPending");
        case AccountSuspendedType::canceled:
            return QStringLiteral("canceled");
        case AccountSuspendedType::trialExpired:
            return QStringLiteral("trialExpired");
        }
        return {};
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below for the
// Q_OBJECT code to be built.
QTEST_MAIN(DevServerSignInTest)
#include "account_devserver_signin_test.moc"
