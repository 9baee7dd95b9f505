// Renders the main screens of the shell to PNG files, for a person to compare
// with the design: shell_screenshots OUT_DIR. Runs against a scripted back end
// on loopback; scripts/screenshots runs it under Xvfb.
#include "account/account_suspended_page.h"
#include "account/change_password_dialog.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "account/no_internet_page.h"
#include "account/splash_page.h"
#include "account/user_data_section.h"
#include "app/my_app.h"
#include "core/async.h"
#include "core/durations.h"
#include "dashboard/top_menu.h"
#include "i18n/locale_controller.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/zorvik_dashboard.h"
#include "support/fake_tunnel_plugin.h"
#include "support/fakes.h"
#include "support/stub_server.h"
#include "utils/theme.h"
#include "widgets/branded_loader.h"
#include "widgets/busy_button.h"
#include "widgets/modal.h"
#include "widgets/screen_stack.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Set once in main() before the first picture; shoot() builds each path from it.
QString g_out;

// Takes one picture of the whole window as it stands. The wait runs the event loop, so pending
// layouts, replies and timers also move on before the grab. With the default folder, the name
// 03-login ends up as screenshots/03-login.png.
void shoot(QWidget *window, const QString &name) {
    QTest::qWait(350); // animations settle
    window->grab().save(g_out + QLatin1Char('/') + name + QStringLiteral(".png"));
    std::printf("%s\n", qPrintable(name));
}

// Each section of a dashboard, chosen with its sidebar button.
void shootSections(QWidget *window, QWidget *dashboard, const QString &name) {
    QTest::qWait(600); // the first section loads
    shoot(window, name + QStringLiteral("-1"));
    auto *sidebar = dashboard->findChild<QWidget *>(QStringLiteral("veldraSidebar"));
    // A dashboard without the named sidebar gives an empty list, and then only its "-1" picture is
    // taken.
    const auto buttons = sidebar ? sidebar->findChildren<QToolButton *>() : QList<QToolButton *>();
    // Starts at 1 because the section shown on opening is already pictured. File numbers count
    // from one, so buttons[1] gives "-2".
    for (int i = 1; i < buttons.size(); ++i) {
        QTest::mouseClick(buttons[i], Qt::LeftButton);
        QTest::qWait(600);
        shoot(window, name + QStringLiteral("-%1").arg(i + 1));
    }
}

void closeOverlays() {
    for (auto *o : ModalOverlay::openOverlays())
        o->finish();
    // Lets the event loop run what finishing the overlays set off, so nothing of them is left over
    // the next screen.
    QTest::qWait(50);
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // Without an argument the pictures go to a folder under the current directory.
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(g_out);
    Theme::apply(app);

    TestPlatform platform;
    StubServer server;
    // The stub server has to exist by now, as its address is known only from the object itself.
    // The connectivity check is pointed at it too, so that check needs no outside network.
    platform.settings->apiBaseUrl = server.baseUrl();
    platform.settings->webSiteUrl = QStringLiteral("https://quelta.net");
    platform.settings->connectivityCheckUrl = server.baseUrl() + QStringLiteral("/generate_204");
    platform.install();
    platform.installTunnel(std::make_shared<FakeTunnelPlugin>());
    server.on("GET", QStringLiteral("/api/ping/"), StubServer::Reply{204, {}});
    server.on("GET", QStringLiteral("/api/ping-auth/"), StubServer::Reply{200, "{}"});
    server.on(
        "GET", QStringLiteral("/api/me/"),
        StubServer::Reply{
            200, R"({"email":"ana@quelta.net","first_name":"Ana","last_name":"Ríos","phone":"+34 600 000 001",
              "dni":"12345678Z","address":"Rúa Nova 1","city":"Santiago","provance":"A Coruña","country":"Spain","plan":"Veldra Premium"})"});

    // Declared after the application, the platform and the server, so it is destroyed before them,
    // and the pages it holds do not outlive what they talk to.
    AppWindow window;
    window.resize(1100, 720);
    window.setRoot(new MyApp(localeController()));
    window.show();
    // Fetched once MyApp is in the window; the screens below are all shown by replacing the
    // content of this stack.
    ScreenStack *stack = ScreenStack::root();

    // Splash loader (held by a slow status answer).
    platform.secrets->values.insert(QStringLiteral("auth_token"), QStringLiteral("t"));
    // 4000 ms is well beyond the 350 ms that shoot() waits, so the loader is still on screen when
    // the picture is taken.
    server.on("GET", QStringLiteral("/api/account-status/"),
              StubServer::Reply{200, R"({"active":true})", "application/json", 4000});
    stack->replaceAll(new SplashPage);
    shoot(&window, QStringLiteral("01-splash-loader"));
    // Signs out again, so the following screens start with no stored token. It is put back before
    // the dashboards.
    platform.secrets->values.clear();

    stack->replaceAll(new NoInternetPage(QStringLiteral("common.without_internet"),
                                         QStringLiteral("common.app_without_internet"), [] {}));
    shoot(&window, QStringLiteral("02-no-internet"));

    auto *login = new LoginPage;
    // The pointer is used for the next four pictures, so no other replaceAll() may come before the
    // validation one is taken.
    stack->replaceAll(login);
    shoot(&window, QStringLiteral("03-login"));
    server.on("POST", QStringLiteral("/api/login/"), StubServer::Reply{401, "{}"});
    login->userField()->setText(QStringLiteral("ana@quelta.net"));
    login->passwordField()->setText(QStringLiteral("wrong"));
    // The wait ends as soon as the banner is set. After 3000 ms it gives up and the picture shows
    // whatever is there, since this program judges nothing itself.
    login->enterButton()->click();
    (void)QTest::qWaitFor([login] { return login->error().has_value(); }, 3000);
    shoot(&window, QStringLiteral("04-login-refused"));
    server.on("POST", QStringLiteral("/api/login/"), StubServer::Reply{200, {}, "application/json", 0, true});
    // Waits for the network flag and not just for an error, because the banner of the refused
    // attempt could still satisfy a plain has_value().
    login->enterButton()->click();
    (void)QTest::qWaitFor([login] { return login->errorIsNetwork(); }, 3000);
    shoot(&window, QStringLiteral("05-login-network"));
    login->userField()->clear();
    login->passwordField()->clear();
    // With both fields empty the page's own validation answers, so there is no reply to wait for
    // and the pause in shoot() is enough.
    login->enterButton()->click();
    shoot(&window, QStringLiteral("06-login-validation"));

    // The callback does nothing: the page is only pictured, never operated. The suspended pages
    // below get the same.
    stack->replaceAll(new EmailVerificationPage([] {}));
    shoot(&window, QStringLiteral("07-email-verification"));
    const QList<QPair<AccountSuspendedType, QString>> types{
        {AccountSuspendedType::suspended, QStringLiteral("08-suspended")},
        {AccountSuspendedType::paymentPending, QStringLiteral("09-payment-pending")},
        {AccountSuspendedType::canceled, QStringLiteral("10-canceled")},
        {AccountSuspendedType::trialExpired, QStringLiteral("11-trial-expired")}};
    for (const auto &[type, name] : types) {
        stack->replaceAll(new AccountSuspendedPage(type, [] {}));
        shoot(&window, name);
    }

    // Token and service list are stored before the dashboard is built, so they are already there
    // if it reads them while being constructed.
    platform.secrets->values.insert(QStringLiteral("auth_token"), QStringLiteral("t"));
    platform.prefs->setStringList(QStringLiteral("user_services"),
                                  {QStringLiteral("Zorvik"), QStringLiteral("Quelta")});
    auto *dash = new ZorvikDashboard;
    stack->replaceAll(dash);
    shoot(&window, QStringLiteral("12-zorvik-dashboard"));
    // Started without waiting for its end, as the menu has to stay open for the picture;
    // closeOverlays() then ends it. The language selector and the password dialog work the same
    // way.
    launch(openTopMenu(dash));
    shoot(&window, QStringLiteral("13-top-menu"));
    closeOverlays();
    launch(TopMenu::_openLanguageSelector(dash));
    shoot(&window, QStringLiteral("14-language-selector"));
    closeOverlays();

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("shotPage"));
    // The selector by object name keeps the grey on this widget. A bare background rule would be
    // passed on to the children and repaint the section as well.
    page->setStyleSheet(QStringLiteral("#shotPage { background: #f3f4f6; }"));
    auto *section = new UserDataSection(
        QStringLiteral("Veldra"), [] {}, true, page);
    // The page has no layout, so the section is placed by hand. In the 1100 by 720 window it ends
    // at 24 + 1040 = 1064 and 24 + 660 = 684, leaving 36 pixels free at the right and at the
    // bottom.
    section->setGeometry(24, 24, 1040, 660);
    stack->replaceAll(page);
    (void)QTest::qWaitFor([section] { return !section->loadingState(); }, 3000);
    shoot(&window, QStringLiteral("15-user-data"));
    // Differs from the Santiago in the scripted profile, so the section has an unsaved change to
    // show.
    section->field(QStringLiteral("city"))->setText(QStringLiteral("Vigo"));
    section->field(QStringLiteral("first"))->setFocus();
    shoot(&window, QStringLiteral("16-user-data-changed"));
    launch(ChangePasswordDialog::openForSection(section));
    shoot(&window, QStringLiteral("17-password-dialog"));
    closeOverlays();

    // The dashboards that share one frame, section by section.
    auto *veldra = new VeldraDashboard;
    stack->replaceAll(veldra);
    // The sidebar lookup in shootSections() uses one object name, which serves all three
    // dashboards because they share the frame.
    shootSections(&window, veldra, QStringLiteral("19-veldra-dashboard"));
    auto *quelta = new QueltaDashboard;
    stack->replaceAll(quelta);
    shootSections(&window, quelta, QStringLiteral("20-quelta-dashboard"));
    auto *invited = new InvitedDashboard;
    stack->replaceAll(invited);
    shootSections(&window, invited, QStringLiteral("21-invited-dashboard"));

    auto *loaderHost = new QWidget;
    auto *l = new QVBoxLayout(loaderHost);
    // Without margins the loader fills the whole screen, as it would at start-up.
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new BrandedLoader(true));
    stack->replaceAll(loaderHost);
    // Taken last although numbered 18: file numbers do not follow the order of the pictures here.
    shoot(&window, QStringLiteral("18-branded-loader"));
    return 0;
}
