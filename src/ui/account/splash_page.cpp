/*
 * Decides what a user sees at start and shows it as the page's own content. The constructor and
 * the retry button both start the decision, which checks in turn the connection, the session, the
 * account's status and the plan, and stops at the first check that settles the outcome. setState()
 * changes the screen after construction: it builds the widget for the new state, swaps it in and
 * emits the signal. The steps are coroutines and the page can be destroyed while one waits, so
 * _decideStart() tests a QPointer after each await before it touches the page.
 */
#include "account/splash_page.h"

#include "account/account_status_service.h"
#include "account/account_suspended_page.h"
#include "account/auth_service.h"
#include "account/email_verification_page.h"
#include "account/login_page.h"
#include "account/no_internet_page.h"
#include "account/tunnel_hooks.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "navigation/navigator.h"
#include "support/app_log_service.h"
#include "widgets/branded_loader.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStackedLayout>

namespace {
const QString kSplashTag = QStringLiteral("Splash");
// The first probe counts too, so 2 allows one retry.
constexpr int kProbeAttempts = 2;
} // namespace

QString splashStateName(SplashState s) {
    switch (s) {
    case SplashState::checking:
        return QStringLiteral("checking");
    case SplashState::noInternet:
        return QStringLiteral("noInternet");
    case SplashState::login:
        return QStringLiteral("login");
    case SplashState::zorvik:
        return QStringLiteral("zorvik");
    case SplashState::quelta:
        return QStringLiteral("quelta");
    case SplashState::veldra:
        return QStringLiteral("veldra");
    case SplashState::invited:
        return QStringLiteral("invited");
    case SplashState::emailVerification:
        return QStringLiteral("emailVerification");
    case SplashState::suspended:
        return QStringLiteral("suspended");
    case SplashState::paymentPending:
        return QStringLiteral("paymentPending");
    case SplashState::canceled:
        return QStringLiteral("canceled");
    case SplashState::trialExpired:
        return QStringLiteral("trialExpired");
    }
    return {};
}

SplashPage::SplashPage(QWidget *parent) : QWidget(parent), m_layout(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("SplashPage"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Assigned directly and not through setState(), so putting up the first loader emits nothing;
    // the decision's own setState(checking) then finds it in place and returns early.
    m_content = build(SplashState::checking);
    m_layout->addWidget(m_content);
    startDecision();
}

void SplashPage::startDecision() {
    launch(_decideStart(),
           [](const QString &e) { AppLogService::e(kSplashTag, QStringLiteral("decision failed"), e); });
}

void SplashPage::setState(SplashState s) {
    // A page shown here stays while the state does not change (so the
    // decision never restarts a page that is already on screen).
    if (s == m_state && m_content) return;
    m_state = s;
    QWidget *old = m_content;
    m_content = build(s);
    m_layout->addWidget(m_content);
    m_layout->setCurrentWidget(m_content);
    if (old) {
        m_layout->removeWidget(old);
        // The retry and log-out callbacks run inside the page being replaced, so it is hidden now
        // and deleted only when control is back in the event loop.
        old->hide();
        old->deleteLater();
    }
    // Sent last, so a listener that reads state() or content() gets the new values.
    emit stateChanged(s);
}

namespace {
// The dashboards live above the sign-in screens: the navigator builds them.
QWidget *dashboard(Route route) {
    if (Navigator *navigator = Navigator::current()) return navigator->makeDashboard(route);
    return new BrandedLoader(true);
}
} // namespace

// The new widget has no parent yet; the constructor or setState() gives it one by adding it to the
// layout. The callbacks hold a QPointer, not `this`, and do nothing once the page is gone.
QWidget *SplashPage::build(SplashState s) {
    QPointer<SplashPage> self(this);
    // The log-out action of the gate pages: back to the login page, in place.
    auto toLogin = [self] {
        if (self) self->setState(SplashState::login);
    };
    switch (s) {
    case SplashState::checking:
        return new BrandedLoader(true);
    case SplashState::noInternet:
        return new NoInternetPage(QStringLiteral("common.without_internet"),
                                  QStringLiteral("common.app_without_internet"), [self] {
                                      if (self) self->startDecision();
                                  });
    case SplashState::login:
        return new LoginPage;
    case SplashState::zorvik:
        return dashboard(Route::zorvik);
    case SplashState::quelta:
        return dashboard(Route::quelta);
    case SplashState::veldra:
        return dashboard(Route::veldra);
    case SplashState::invited:
        return dashboard(Route::invited);
    case SplashState::emailVerification:
        return new EmailVerificationPage(toLogin);
    case SplashState::suspended:
        return new AccountSuspendedPage(AccountSuspendedType::suspended, toLogin);
    case SplashState::paymentPending:
        return new AccountSuspendedPage(AccountSuspendedType::paymentPending, toLogin);
    case SplashState::canceled:
        return new AccountSuspendedPage(AccountSuspendedType::canceled, toLogin);
    case SplashState::trialExpired:
        return new AccountSuspendedPage(AccountSuspendedType::trialExpired, toLogin);
    }
    return new BrandedLoader(true);
}

QCoro::Task<void> SplashPage::_decideStart() {
    QPointer<SplashPage> self(this);
    setState(SplashState::checking);

    const bool online = co_await _hasInternet();
    // _hasInternet() also answers false when the page has gone, so this test must come before
    // `online` is used.
    if (!self) co_return;
    if (!online) {
        setState(SplashState::noInternet);
        co_return;
    }

    const bool session = co_await AuthService::ensureSession();
    if (!self) co_return;
    if (!session) {
        setState(SplashState::login);
        co_return;
    }

    // Read before the check, as only a change during it matters: a count of 3 that becomes 4 means
    // the back end ended the session, and the user goes to login even with the status ok.
    const int endedBefore = AuthService::sessionsEndedByBackEnd();
    const AccountStatus status = co_await AccountStatusService::check();
    if (!self) co_return;
    switch (status) {
    case AccountStatus::emailVerification:
        setState(SplashState::emailVerification);
        co_return;
    case AccountStatus::suspended:
        setState(SplashState::suspended);
        co_return;
    case AccountStatus::paymentPending:
        setState(SplashState::paymentPending);
        co_return;
    case AccountStatus::canceled:
        setState(SplashState::canceled);
        co_return;
    case AccountStatus::trialExpired:
        setState(SplashState::trialExpired);
        co_return;
    case AccountStatus::ok:
        break;
    }

    // The status check fails open, but when it failed because the back end
    // refused the session (its refresh too) the session has been cleared on
    // the way: that user is signed out and belongs on the login page, not on
    // a dashboard picked from a plan that is no longer stored. Only the back
    // end's refusal counts: a keyring that answers a read slowly says nothing
    // about the session.
    if (AuthService::sessionsEndedByBackEnd() != endedBefore) {
        setState(SplashState::login);
        co_return;
    }

    const std::optional<QString> plan = AuthService::getUserPlan();
    // The comparison ignores case: "Quelta" becomes "quelta" and matches. No plan gives an empty
    // string, which matches none and keeps the Zorvik default.
    const QString p = plan ? plan->toLower() : QString();
    SplashState target = SplashState::zorvik;
    if (p == QLatin1String("quelta"))
        target = SplashState::quelta;
    else if (p == QLatin1String("veldra"))
        target = SplashState::veldra;
    else if (p == QLatin1String("invited"))
        target = SplashState::invited;

    // A plan this client does not know keeps its own name in the diagnostics
    // while it is routed to the Zorvik dashboard.
    AppLogService::currentService = plan ? p : QStringLiteral("zorvik");
    // Launched, not awaited, so the dashboard does not wait for the sending. The lambda captures
    // nothing, so the coroutine needs nothing from the closure, which ends with this statement.
    launch([]() -> QCoro::Task<void> { co_await AppLogService::autoSendIfEnabled(); }());
    setState(target);
}

QCoro::Task<bool> SplashPage::_hasInternet() {
    QPointer<SplashPage> self(this);
    co_await _waitForVpnToSettle();
    for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
        if (!self) co_return false;
        const bool online = co_await hasInternetConnection();
        if (online) co_return true;
        // Only a failure with a try left is logged and waited out: attempt 1 of 2 logs "1/2" and
        // sleeps, attempt 2 falls through to false.
        if (attempt < kProbeAttempts) {
            AppLogService::w(kSplashTag, QStringLiteral("Sonda de Internet %1/%2 sin éxito, reintentando")
                                             .arg(attempt)
                                             .arg(kProbeAttempts));
            const bool stillShown = co_await sleepWhileAlive(this, Durations::get().splashProbeRetry);
            if (!stillShown) co_return false;
        }
    }
    co_return false;
}

QCoro::Task<void> SplashPage::_waitForVpnToSettle() {
    QElapsedTimer clock;
    clock.start();
    // elapsed() is in milliseconds and count() is a bare number, so splashSettleWait has to be in
    // milliseconds too. The limit is tested only between sleeps, so the wait can overrun it by
    // about one poll; when it runs out, the probe goes ahead with the tunnel still changing.
    while (TunnelHooks::transitionActive() && clock.elapsed() < Durations::get().splashSettleWait.count()) {
        const bool stillShown = co_await sleepWhileAlive(this, Durations::get().splashSettlePoll);
        if (!stillShown) co_return;
    }
}
