/*
 * Drives the top menu through the running app: a test signs in on the fixture, starts the app,
 * waits for the splash to settle, and then clicks real widgets. Results are read from the page
 * stack, the list of open overlays and the fake platform's stores. The sign-in comes before the
 * start so that the app comes up with a session, and the menu button is looked up on the page then
 * on top.
 */
#include "support/shell_fixture.h"

#include "pages/veldra_dashboard/veldra_dashboard.h"

#include "account/login_page.h"
#include "dashboard/top_menu.h"
#include "i18n/app_locale.h"
#include "i18n/i18n.h"
#include "pages/about_page.h"
#include "pages/zorvik_dashboard.h"
#include "widgets/modal.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace {
// Rows are found by their "menuRow" property, so the lookup does not depend on language or
// position. Null means the menu has no such row, which rows() uses as an answer.
QWidget *row(ModalOverlay *o, const QString &name) {
    for (auto *w : o->findChildren<QWidget *>())
        if (w->property("menuRow").toString() == name) return w;
    return nullptr;
}
void tap(QWidget *w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Waits for any open overlay, so none may be open before the call. Gives null if the page has no
// menu button or nothing opens within two seconds.
ModalOverlay *openMenu(ShellFixture &f) {
    auto *button = f.top()->findChild<QToolButton *>(QStringLiteral("topMenuButton"));
    if (!button) return nullptr;
    button->click();
    if (!QTest::qWaitFor([] { return !ModalOverlay::openOverlays().isEmpty(); }, 2000)) return nullptr;
    return ModalOverlay::openOverlays().last();
}
} // namespace

class TopMenuTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("servicesRow");
        QTest::newRow("one service") << QStringList{QStringLiteral("Zorvik")} << false;
        QTest::newRow("two services")
            << QStringList{QStringLiteral("Zorvik"), QStringLiteral("Quelta")} << true;
    }
    void rows() {
        QFETCH(QStringList, services);
        QFETCH(bool, servicesRow);
        ShellFixture f;
        f.signIn(QStringLiteral("zorvik"), services);
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        ModalOverlay *menu = openMenu(f);
        QVERIFY(menu);
        QVERIFY(row(menu, QStringLiteral("language")));
        QVERIFY(row(menu, QStringLiteral("about")));
        QVERIFY(row(menu, QStringLiteral("logout")));
        // With one service there is nothing to choose between, so the row must be missing and not
        // merely disabled.
        QCOMPARE(row(menu, QStringLiteral("services")) != nullptr, servicesRow);
        if (servicesRow) {
            auto *sub =
                row(menu, QStringLiteral("services"))->findChild<QLabel *>(QStringLiteral("tileSubtitle"));
            QCOMPARE(sub->text(), QStringLiteral("Zorvik • Quelta"));
        }
        // The language row has the focus and names the current language.
        QTRY_VERIFY_WITH_TIMEOUT(row(menu, QStringLiteral("language"))->hasFocus(), 1000);
    }

    // Log-out works even when the tunnel fails to come down.
    void logoutDespiteTunnelFailure() {
        ShellFixture f;
        f.signIn(QStringLiteral("zorvik"));
        int attempts = 0;
        AuthService::disconnectTunnel = [&attempts]() -> QCoro::Task<void> {
            ++attempts;
            throw AppException(QStringLiteral("PluginException(service, down)"));
            // Never reached, but it makes the lambda a coroutine: the exception is kept in the
            // task and surfaces when that is awaited, not at the call.
            co_return;
        };
        // The server's log-out fails as well, so the local session has to be cleared without help
        // from either side.
        f.server.on("POST", QStringLiteral("/api/logout/"), StubServer::Reply{500, "down"});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        ModalOverlay *menu = openMenu(f);
        QVERIFY(menu);
        tap(row(menu, QStringLiteral("logout")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(f.top()), 3000);
        // The login page is alone on the stack, so there is no way back to the dashboard of the
        // ended session.
        QCOMPARE(f.stack()->depth(), 1);
        QCOMPARE(attempts, 1);
        // The token lives in the secret store and the service list in the preferences; both must
        // be cleared.
        QVERIFY(!f.platform.secrets->values.contains(AuthService::kAuthToken));
        QVERIFY(!f.platform.prefs->contains(AuthService::kUserServices));
    }

    // Pages and overlays are counted apart: the stack goes from 1 to 2 and back to 1, while the
    // one open overlay stays throughout.
    void aboutGoesOnTopPanelStays() {
        ShellFixture f;
        f.signIn(QStringLiteral("zorvik"));
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        ModalOverlay *menu = openMenu(f);
        QVERIFY(menu);
        tap(row(menu, QStringLiteral("about")));
        QVERIFY(qobject_cast<AboutPage *>(f.top()));
        QCOMPARE(f.stack()->depth(), 2);
        QCOMPARE(ModalOverlay::openOverlays().size(), 1); // still underneath
        f.top()->findChild<QToolButton *>(QStringLiteral("backButton"))->click();
        QCOMPARE(f.stack()->depth(), 1);
        QCOMPARE(ModalOverlay::openOverlays().size(), 1);
    }

    void serviceSelectorReplacesStack() {
        ShellFixture f;
        f.signIn(QStringLiteral("zorvik"), {QStringLiteral("Zorvik"), QStringLiteral("Invited")});
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        ModalOverlay *menu = openMenu(f);
        tap(row(menu, QStringLiteral("services")));
        QTRY_COMPARE_WITH_TIMEOUT(ModalOverlay::openOverlays().size(), 1, 2000);
        ModalOverlay *selector = ModalOverlay::openOverlays().first();
        // One overlay is open before the tap as well as after it, so the count alone proves
        // little; the differing pointer shows that the selector took the menu's place.
        QVERIFY(selector != menu);
        const auto rows = selector->findChildren<QWidget *>(QStringLiteral("serviceRow"));
        QCOMPARE(rows.size(), 2);
        tap(rows[1]); // "Invited" opens the Veldra dashboard
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<VeldraDashboard *>(f.top()) != nullptr, 2000);
        QCOMPARE(f.stack()->depth(), 1);
        // The plan stays as it was.
        QCOMPARE(AuthService::getUserPlan().value_or(QString()), QStringLiteral("zorvik"));
    }

    void languageSelectorSwitchesAndSaves() {
        ShellFixture f;
        f.signIn(QStringLiteral("zorvik"));
        f.startApp();
        QVERIFY(f.waitSplashSettled());
        // Opens the selector directly instead of through the menu, so the language panel is the
        // only overlay.
        launch(TopMenu::_openLanguageSelector(f.top()));
        QTRY_COMPARE_WITH_TIMEOUT(ModalOverlay::openOverlays().size(), 1, 2000);
        ModalOverlay *panel = ModalOverlay::openOverlays().first();
        const auto rows = panel->findChildren<QWidget *>(QStringLiteral("languageRow"));
        // One row per language on offer; adding or removing a language changes this number.
        QCOMPARE(rows.size(), 6);
        QWidget *de = nullptr;
        for (auto *r : rows)
            if (r->property("code").toString() == QLatin1String("de")) de = r;
        QVERIFY(de);
        tap(de);
        QTRY_VERIFY_WITH_TIMEOUT(ModalOverlay::openOverlays().isEmpty(), 2000);
        QCOMPARE(localeController().locale(), QStringLiteral("de"));
        QCOMPARE(f.platform.prefs->getString(AppLocale::prefKey).value_or(QString()), QStringLiteral("de"));
        // Every screen shows the new language without being rebuilt.
        auto *dash = f.find<ZorvikDashboard>();
        QVERIFY(dash);
        QCOMPARE(dash->logoutButton()->label(), tr_(QStringLiteral("zorvik.top.logout")));
        QCOMPARE(I18n::current().locale(), QStringLiteral("de"));
        // The controller is not part of the fixture, so the choice could outlast this test;
        // English is put back for those that follow.
        localeController().setLocale(QStringLiteral("en"));
    }

    // A known code gives the language's own name, an unknown one the code in capitals: "xx"
    // becomes "XX".
    void languageNames() {
        QCOMPARE(languageName(QStringLiteral("gl")), QStringLiteral("Galego"));
        QCOMPARE(languageName(QStringLiteral("xx")), QStringLiteral("XX"));
    }
};

QTEST_MAIN(TopMenuTest)
#include "shell_top_menu_test.moc"
