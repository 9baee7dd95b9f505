/*
 * Puts the client's screens on the root screen stack, which each call looks up anew through
 * ScreenStack::root(). Account pages and dashboards replace the whole stack, while the about page
 * is pushed over what is there. With no root, the show methods return before building a page, so
 * none is left without an owner.
 */
#include "app/app_navigator.h"

#include "account/account_suspended_page.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "pages/about_page.h"
#include "pages/invited_dashboard/invited_dashboard.h"
#include "pages/quelta_dashboard/quelta_dashboard.h"
#include "pages/veldra_dashboard/veldra_dashboard.h"
#include "pages/zorvik_dashboard.h"
#include "widgets/screen_stack.h"

void AppNavigator::afterNextFrame(std::function<void()> fn) {
    if (auto *stack = ScreenStack::root()) stack->afterNextFrame(std::move(fn));
}

// onLeft hangs on the page's destroyed signal, so it runs however the page goes; by then the page
// is mostly torn down and must not be touched. It is called unchecked, so it must not be empty.
// With no root, neither callback runs.
void AppNavigator::showEmailVerification(std::function<void()> onLogout, std::function<void()> onLeft) {
    auto *stack = ScreenStack::root();
    if (!stack) return;
    auto *page = new EmailVerificationPage(std::move(onLogout));
    QObject::connect(page, &QObject::destroyed, [onLeft] { onLeft(); });
    stack->replaceAll(page);
}

void AppNavigator::showAccountSuspended(AccountSuspendedType type, std::function<void()> onLogout,
                                        std::function<void()> onLeft) {
    auto *stack = ScreenStack::root();
    if (!stack) return;
    auto *page = new AccountSuspendedPage(type, std::move(onLogout));
    QObject::connect(page, &QObject::destroyed, [onLeft] { onLeft(); });
    stack->replaceAll(page);
}

void AppNavigator::showLogin() {
    if (auto *stack = ScreenStack::root()) stack->replaceAll(new LoginPage);
}

void AppNavigator::showLoginWithNotice(const QString &noticeKey) {
    auto *stack = ScreenStack::root();
    if (!stack) return;
    auto *page = new LoginPage;
    page->showNotice(noticeKey);
    stack->replaceAll(page);
}

QWidget *AppNavigator::makeDashboard(Route route) {
    switch (route) {
    case Route::veldra:
        return new VeldraDashboard;
    case Route::quelta:
        return new QueltaDashboard;
    case Route::invited:
        return new InvitedDashboard;
    case Route::zorvik:
        return new ZorvikDashboard;
    }
    // Reached only by a value outside the enum; leaving out a default lets the compiler warn about
    // a missing case.
    return new ZorvikDashboard;
}

void AppNavigator::showDashboard(Route route) {
    if (auto *stack = ScreenStack::root()) stack->replaceAll(makeDashboard(route));
}

void AppNavigator::showAbout() {
    if (auto *stack = ScreenStack::root()) stack->push(new AboutPage);
}
