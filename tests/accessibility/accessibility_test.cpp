// What a screen reader meets on every screen of every plan: the real screens,
// walked through Qt's accessibility interface (the tree AT-SPI exports). A
// control that takes focus and has no name is announced by its role alone
// ("button"), so the walk fails on it. The names follow a language change.
// With QUELTA_A11Y_DUMP_DIR set, the trees of the login page and of a
// dashboard are written there (scripts/accessible-tree).
#include "../account/auth_recording_navigator.h"
#include "../quelta/quelta_fixture.h"
#include "accessible_tree.h"
#include "account/account_suspended_page.h"
#include "account/change_password_dialog.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "account/no_internet_page.h"
#include "account/user_data_section.h"
#include "app/my_app.h"
#include "dashboard/dashboard_sidebar.h"
#include "dashboard/top_menu.h"
#include "i18n/i18n.h"
#include "invited/invited_service.h"
#include "pages/about_page.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/invited_dashboard/invited_dashboard_flows.h"
#include "pages/quelta_dashboard/add_client_dialog.h"
#include "pages/quelta_dashboard/edit_client_dialog.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/support_tickets_page.h"
#include "pages/veldra_dashboard/veldra_countries_card.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/veldra_dashboard/veldra_settings_section.h"
#include "pages/zorvik_dashboard.h"
#include "utils/theme.h"
#include "veldra/veldra_service.h"
#include "widgets/modal.h"
#include "widgets/portal_confirm_dialog.h"
#include "widgets/upgrade_plan_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QToolButton>
#include <QtTest>

#include <functional>

namespace {
const QByteArray kA11yCountries = "{\"countries\":[{\"code\":\"ES\",\"name\":\"Spain\",\"free\":true},"
                                  "{\"code\":\"FR\",\"name\":\"France\",\"free\":false}]}";
const QByteArray kVeldraConf =
    "{\"conf\":\"[Interface]\\nPrivateKey = UFJJVkFURS1LRVktVkFMVUU=\\nAddress = 10.66.66.2/32\\n"
    "[Peer]\\nPublicKey = cHVibGlj\\nAllowedIPs = 0.0.0.0/0\\nEndpoint = "
    "203.0.113.2:51820\\n\",\"veldra_zorvik_id\":42}";
const QByteArray kInvitedConf =
    "{\"conf\":\"[Interface]\\nPrivateKey = UFJJVkFURS1LRVktVkFMVUUtUEFERElOR1BBRERJTkc="
    "\\nAddress = 10.66.66.2/32\\n[Peer]\\nPublicKey = cHVibGljLWtleQ==\\nEndpoint = "
    "203.0.113.2:51820\\nAllowedIPs = 0.0.0.0/0\\n\",\"local_ip\":\"192.168.77.10\"}";
const QByteArray kA11yProfile = R"({"email":"ana@quelta.test","first_name":"Ana","last_name":"Souto"})";

// Opens a dialog and forgets its answer.
template <typename T> QCoro::Task<void> dropAnswer(QCoro::Task<T> dialog) {
    co_await dialog;
}

void settle(int ms = 150) {
    QTest::qWait(ms);
}

// A screen as the user meets it: a window of its own, shown.
QWidget *shown(QWidget *w) {
    w->resize(1180, 780);
    w->show();
    (void)QTest::qWaitForWindowExposed(w);
    settle();
    return w;
}

// A dialog opened over a plain screen; the screen is returned.
QWidget *withDialog(const std::function<void(QWidget *)> &open) {
    QWidget *host = shown(new QWidget);
    open(host);
    settle(300);
    return host;
}

void closeDialogs() {
    for (auto *o : ModalOverlay::openOverlays())
        o->finish();
    settle(50);
}

// `visit(label)` in the screen as it opens and, for a dashboard, in each of
// its sections, opened one after the other through its sidebar.
void eachSection(QWidget *screen, const std::function<void(const QString &)> &visit) {
    visit(QStringLiteral("as opened"));
    auto *bar = screen->findChild<DashboardSidebar *>();
    for (int i = 0; bar && bar->buttonAt(i); ++i) {
        QTest::mouseClick(bar->buttonAt(i), Qt::LeftButton);
        settle(250);
        visit(QStringLiteral("section %1 \"%2\"").arg(i).arg(bar->buttonAt(i)->toolTip()));
    }
}

// Presses Tab (or Shift+Tab) where the focus is until `reached` says the
// focused control is the one wanted; false when a whole round did not get
// there.
bool tabTo(QWidget *window, const std::function<bool(QWidget *)> &reached, bool back = false) {
    for (int i = 0; i < 120; ++i) {
        QWidget *at = QApplication::focusWidget();
        if (at && reached(at)) return true;
        QTest::keyClick(at ? at : window, back ? Qt::Key_Backtab : Qt::Key_Tab);
    }
    return false;
}

QString nameOf(QWidget *w) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The control looks different with the keyboard's focus than without it.
bool focusShows(QWidget *w) {
    const QImage focused = w->grab().toImage();
    w->clearFocus();
    const QImage unfocused = w->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    return focused != unfocused;
}

QWidget *activeWindow(QWidget *w) {
    QApplication::setActiveWindow(w);
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w);
    return w;
}
} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

    ScriptedServer server;
    std::unique_ptr<QueltaFixture> f;

    using Make = std::function<QWidget *()>;
    static QMap<QString, Make> screens() {
        QMap<QString, Make> s;
        s[QStringLiteral("login")] = [] { return shown(new LoginPage); };
        s[QStringLiteral("no internet")] = [] {
            return shown(new NoInternetPage(QStringLiteral("common.without_internet"),
                                            QStringLiteral("common.app_without_internet"), [] {}));
        };
        s[QStringLiteral("e-mail gate")] = [] { return shown(new EmailVerificationPage([] {})); };
        for (auto type : {AccountSuspendedType::suspended, AccountSuspendedType::paymentPending,
                          AccountSuspendedType::canceled, AccountSuspendedType::trialExpired})
            s[QStringLiteral("account gate %1").arg(int(type))] = [type] {
                return shown(new AccountSuspendedPage(type, [] {}));
            };
        s[QStringLiteral("about")] = [] { return shown(new AboutPage); };
        s[QStringLiteral("support tickets")] = [] { return shown(new SupportTicketsPage); };
        s[QStringLiteral("Veldra dashboard")] = [] { return shown(new VeldraDashboard); };
        s[QStringLiteral("Quelta dashboard")] = [] { return shown(new QueltaDashboard); };
        s[QStringLiteral("Invited dashboard")] = [] { return shown(new InvitedDashboard); };
        s[QStringLiteral("Zorvik dashboard")] = [] { return shown(new ZorvikDashboard); };
        s[QStringLiteral("top menu")] = [] { return withDialog([](QWidget *h) { launch(openTopMenu(h)); }); };
        s[QStringLiteral("language selector")] = [] {
            return withDialog([](QWidget *h) { launch(TopMenu::_openLanguageSelector(h)); });
        };
        s[QStringLiteral("password dialog")] = [] {
            return withDialog([](QWidget *h) { launch(ChangePasswordDialog::openForSection(h)); });
        };
        s[QStringLiteral("upgrade dialog")] = [] {
            return withDialog([](QWidget *h) { launch(showUpgradePlanDialog(h, QStringLiteral("France"))); });
        };
        s[QStringLiteral("billing portal dialog")] = [] {
            return withDialog([](QWidget *h) { launch(dropAnswer(confirmPortalDialog(h))); });
        };
        s[QStringLiteral("add client dialog")] = [] {
            return withDialog([](QWidget *h) { launch(dropAnswer(AddClientDialog::open(h))); });
        };
        s[QStringLiteral("edit client dialog")] = [] {
            return withDialog([](QWidget *h) {
                QueltaClientRecord r;
                r.id = 5;
                r.vpnClientName = QStringLiteral("office-pc");
                r.clientType = QueltaClientType::invited;
                r.email = QStringLiteral("ana@example.org");
                launch(dropAnswer(EditClientDialog::open(h, r)));
            });
        };
        return s;
    }
private slots:
    void initTestCase() {
        // As the client starts: its look, and the names taken from tooltips.
        Theme::apply(*qApp);
        QueltaFixture::routes(server, {5, 6, 7});
        for (const char *path : {"/api/me/", "/veldra/countries/", "/ip/", "/api/quelta/invited/conf/",
                                 "/api/auth/user/", "/api/account-status/"})
            server.route("GET", QString::fromLatin1(path));
        server.route("POST", QStringLiteral("/veldra/conf/"));
    }
    void init() {
        f = std::make_unique<QueltaFixture>(server);
        VeldraService::resetForTests();
        InvitedDashboardFlows::resetForTests();
        server.on("GET", QStringLiteral("/api/me/"), StubServer::Reply{200, kA11yProfile});
        server.on("GET", QStringLiteral("/api/auth/user/"), StubServer::Reply{200, kA11yProfile});
        server.on("GET", QStringLiteral("/veldra/countries/"), StubServer::Reply{200, kA11yCountries});
        server.on("POST", QStringLiteral("/veldra/conf/"), StubServer::Reply{200, kVeldraConf});
        server.on("GET", QStringLiteral("/ip/"), StubServer::Reply{200, R"({"ip":"198.51.100.2"})"});
        server.on("GET", QStringLiteral("/api/quelta/invited/conf/"), StubServer::Reply{200, kInvitedConf});
        server.on("GET", QStringLiteral("/api/account-status/"),
                  StubServer::Reply{200, R"({"active":true})"});
        f->tp->prefs->setStringList(QStringLiteral("user_services"),
                                    {QStringLiteral("Zorvik"), QStringLiteral("Quelta")});
        VeldraDashboard::hooks().toast = [](const QString &) {};
        VeldraDashboard::hooks().upgradeDialog = [](QString) -> QCoro::Task<void> { co_return; };
        VeldraDashboard::hooks().openTopMenu = [](QWidget *) {};
        QueltaDashboard::hooks().openTopMenu = [](QWidget *) {};
        QueltaDashboard::hooks().goToLogin = [] {};
        InvitedDashboard::openTopMenuHook() = [](QWidget *) {};
        InvitedDashboardFlows::hooks().goToLogin = [] {};
    }
    void cleanup() {
        for (auto *o : ModalOverlay::openOverlays())
            o->finish();
        settle(50);
        VeldraDashboard::hooks() = {};
        QueltaDashboard::hooks() = {};
        InvitedDashboard::openTopMenuHook() = {};
        InvitedDashboardFlows::hooks() = {};
        f.reset();
    }

    // Every screen, every section of each dashboard and every dialog, in
    // English and in Spanish: each control that takes focus has a name.
    void everyFocusableControlHasAName_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("locale");
        for (const QString &name : screens().keys())
            for (const QString &locale : {QStringLiteral("en"), QStringLiteral("es")})
                QTest::newRow(qPrintable(name + QLatin1Char(' ') + locale)) << name << locale;
    }
    void everyFocusableControlHasAName() {
        QFETCH(QString, screen);
        QFETCH(QString, locale);
        MyApp::applyLocale(locale);
        std::unique_ptr<QWidget> w(screens().value(screen)());
        QStringList unnamed;
        int reached = 0;
        eachSection(w.get(), [&](const QString &where) {
            reached += AccessibleTree::focusableNames(w.get()).size();
            for (const QString &u : AccessibleTree::unnamed(w.get()))
                unnamed << where + QStringLiteral(": ") + u;
        });
        closeDialogs();
        QVERIFY2(reached > 0, "nothing focusable: the walk did not reach the screen");
        for (const QString &u : unnamed)
            qWarning("no name: %s", qPrintable(u));
        QVERIFY2(unnamed.isEmpty(),
                 qPrintable(QStringLiteral("%1 controls without a name").arg(unnamed.size())));
    }

    // Opened in English and switched to Spanish, a screen tells a reader the
    // same names as one opened in Spanish.
    // The top menu, the language selector and the upgrade dialog are made
    // anew at each opening and are gone once a language is chosen, so they
    // are left out here.
    void namesFollowTheLanguage_data() {
        QTest::addColumn<QString>("screen");
        for (const QString &name : screens().keys())
            if (name != QLatin1String("top menu") && name != QLatin1String("language selector") &&
                name != QLatin1String("upgrade dialog"))
                QTest::newRow(qPrintable(name)) << name;
    }
    void namesFollowTheLanguage() {
        QFETCH(QString, screen);
        MyApp::applyLocale(QStringLiteral("es"));
        std::unique_ptr<QWidget> fresh(screens().value(screen)());
        const QStringList spanish = AccessibleTree::focusableNames(fresh.get());
        closeDialogs();
        fresh.reset();
        MyApp::applyLocale(QStringLiteral("en"));
        std::unique_ptr<QWidget> w(screens().value(screen)());
        const QStringList english = AccessibleTree::focusableNames(w.get());
        MyApp::applyLocale(QStringLiteral("es"));
        settle(50);
        const QStringList switched = AccessibleTree::focusableNames(w.get());
        closeDialogs();
        QCOMPARE(switched, spanish);
        if (!english.isEmpty()) QVERIFY2(english != spanish, qPrintable(english.join(QStringLiteral(" | "))));
    }

    // Signing in with the keyboard alone: the e-mail field has the focus
    // when the page opens, Tab leads to the password, Enter signs in.
    void signInWithTheKeyboard() {
        MyApp::applyLocale(QStringLiteral("en"));
        server.route("POST", QStringLiteral("/api/login/"));
        server.on("POST", QStringLiteral("/api/login/"), StubServer::Reply{401, "{}"});
        f->tp->secrets->values.clear();
        std::unique_ptr<QWidget> page(activeWindow(shown(new LoginPage)));
        const QString emailName = tr_(QStringLiteral("login.email_label"));
        QVERIFY(tabTo(page.get(), [&](QWidget *w) { return nameOf(w) == emailName; }));
        QVERIFY(focusShows(QApplication::focusWidget()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ana@quelta.test"));
        const QString passwordName = tr_(QStringLiteral("login.password_label"));
        QVERIFY(tabTo(page.get(), [&](QWidget *w) { return nameOf(w) == passwordName; }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret-1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(server.requestsTo(QStringLiteral("/api/login/")).size(), 1);
        QTRY_VERIFY(static_cast<LoginPage *>(page.get())->error().has_value());
        const QByteArray body = server.requestsTo(QStringLiteral("/api/login/")).first().body;
        QVERIFY2(body.contains("ana@quelta.test") && body.contains("secret-1"), body.constData());
        // The button itself answers Space too, with the focus drawn on it.
        const QString enterName = tr_(QStringLiteral("login.enter_button"));
        QVERIFY(tabTo(page.get(), [&](QWidget *w) { return nameOf(w) == enterName; }));
        QVERIFY(focusShows(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(server.requestsTo(QStringLiteral("/api/login/")).size(), 2);
    }

    // Connect, disconnect, another section and log-out on the Veldra
    // dashboard, by Tab, Space and Enter alone, with the focus drawn on
    // each control on the way.
    void dashboardWithTheKeyboard() {
        MyApp::applyLocale(QStringLiteral("en"));
        std::unique_ptr<QWidget> d(activeWindow(shown(new VeldraDashboard)));
        QTRY_VERIFY(d->findChild<VeldraCountryRow *>());

        QVERIFY(tabTo(d.get(), [](QWidget *w) { return nameOf(w) == QLatin1String("Spain"); }));
        QVERIFY(focusShows(QApplication::focusWidget()));
        // A reader hears a button, not a frame.
        QCOMPARE(QAccessible::queryAccessibleInterface(QApplication::focusWidget())->role(),
                 QAccessible::Button);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(f->plugin->count(QStringLiteral("connect")), 1);

        const QString disconnect = tr_(QStringLiteral("veldra.dashboard.home.btn_disconnect"));
        const auto disconnectReady = [&] {
            for (auto *b : d->findChildren<QAbstractButton *>())
                if (nameOf(b) == disconnect && b->isEnabled() && b->isVisible()) return true;
            return false;
        };
        QTRY_VERIFY2(disconnectReady(), qPrintable(AccessibleTree::dump(d.get())));
        QVERIFY(tabTo(d.get(), [&](QWidget *w) { return nameOf(w) == disconnect; }));
        QVERIFY(focusShows(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(f->plugin->count(QStringLiteral("disconnect")) >= 1);

        const QString settings = tr_(QStringLiteral("veldra.dashboard.sidebar.settings"));
        QVERIFY(tabTo(d.get(), [&](QWidget *w) { return nameOf(w) == settings; }));
        QVERIFY(focusShows(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(d->findChild<VeldraSettingsSection *>() &&
                    d->findChild<VeldraSettingsSection *>()->isVisible());

        const QString logout = tr_(QStringLiteral("veldra.dashboard.top.logout"));
        QVERIFY(tabTo(d.get(), [&](QWidget *w) { return nameOf(w) == logout; }));
        QVERIFY(focusShows(QApplication::focusWidget()));
        RecordingNavigator navigator;
        EmailGate::setNavigator(&navigator);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!navigator.shown.isEmpty());
        EmailGate::setNavigator(nullptr);
        QVERIFY2(navigator.shown.first().startsWith(QLatin1String("login")),
                 qPrintable(navigator.shown.first()));
        QVERIFY(!server.requestsTo(QStringLiteral("/api/logout/")).isEmpty());
    }

    // The trees a reader gets of the login page and of a dashboard, written
    // out for a person to read when QUELTA_A11Y_DUMP_DIR is set; either way
    // they name what the user works with.
    void dumpTrees_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("mustName");
        MyApp::applyLocale(QStringLiteral("en"));
        QTest::newRow("login") << QStringLiteral("login")
                               << QStringList{tr_(QStringLiteral("login.enter_button"))};
        QTest::newRow("Veldra dashboard")
            << QStringLiteral("Veldra dashboard") << QStringList{QStringLiteral("Spain")};
        QTest::newRow("Quelta dashboard") << QStringLiteral("Quelta dashboard") << QStringList{};
    }
    void dumpTrees() {
        QFETCH(QString, screen);
        QFETCH(QStringList, mustName);
        MyApp::applyLocale(QStringLiteral("en"));
        std::unique_ptr<QWidget> w(screens().value(screen)());
        settle(300);
        const QString tree = AccessibleTree::dump(w.get());
        for (const QString &name : mustName)
            QVERIFY2(tree.contains(QLatin1Char('"') + name), qPrintable(tree));
        const QString dir = qEnvironmentVariable("QUELTA_A11Y_DUMP_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QFile out(dir + QLatin1Char('/') + QString(screen).replace(QLatin1Char(' '), QLatin1Char('-')) +
                  QStringLiteral(".txt"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(tree.toUtf8());
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
