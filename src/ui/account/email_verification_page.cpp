/*
 * Holds the user on a gate page until the account status is no longer emailVerification. Each of
 * the three buttons launches a coroutine with its own busy flag, which blocks a second run and
 * which render() shows on the button. A return to the foreground starts the same check without a
 * toast. Once the status differs, the whole screen stack is replaced by a new SplashPage.
 */
#include "account/email_verification_page.h"

#include "account/account_status_service.h"
#include "account/auth_service.h"
#include "account/sign_out.h"
#include "account/splash_page.h"
#include "account/tunnel_hooks.h"
#include "core/async.h"
#include "i18n/i18n.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"
#include "widgets/gate_page_frame.h"
#include "widgets/screen_stack.h"
#include "widgets/toast.h"

#include <QPointer>
#include <QVBoxLayout>

EmailVerificationPage::EmailVerificationPage(std::function<void()> onLogout, QWidget *parent)
    : QWidget(parent), m_onLogout(std::move(onLogout)) {
    setObjectName(QStringLiteral("EmailVerificationPage"));
    auto *frame = new GatePageFrame({Icon::mail, QStringLiteral("account.email_verification.title"),
                                     Theme::brand, QColor(0xE7, 0xF7, 0xFA), QColor(0xB8, 0xE6, 0xEE),
                                     Icon::mail, QStringLiteral("account.email_verification.description")},
                                    this);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(frame);
    m_check = makeGateButton(frame, Icon::check, Theme::brand, true,
                             QStringLiteral("account.email_verification.check_again"));
    m_resend = makeGateButton(frame, Icon::mailSend, Theme::brand, false,
                              QStringLiteral("account.email_verification.resend"));
    m_logout = makeGateButton(frame, Icon::logout, QColor(0x6B, 0x72, 0x80), false,
                              QStringLiteral("account.logout"));
    frame->buttons()->addWidget(m_check);
    frame->buttons()->addWidget(m_resend);
    frame->buttons()->addWidget(m_logout);
    connect(m_check, &QPushButton::clicked, this, [this] { launch(_checkAgain(false)); });
    connect(m_resend, &QPushButton::clicked, this, [this] { launch(_resend()); });
    connect(m_logout, &QPushButton::clicked, this, [this] { launch(_logout()); });
    setFocusProxy(m_check);

    // Skipped while a check is already running, for example when the user clicked the button just
    // before.
    m_resumed = connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] {
        if (!_checking) launch(_checkAgain(true));
    });
    launch(_disconnectVpn());
}

EmailVerificationPage::~EmailVerificationPage() {
    // Cuts the link to the application-wide AppLifecycle object before the page's members are
    // destroyed.
    disconnect(m_resumed);
}

void EmailVerificationPage::render() {
    m_check->setBusy(_checking);
    m_resend->setBusy(_resending);
    m_logout->setBusy(_loggingOut);
}

QCoro::Task<void> EmailVerificationPage::_disconnectVpn() {
    co_await TunnelHooks::disconnectQuietly();
}

// With silent true an unchanged status shows nothing, so returning to the application does not
// raise a toast each time.
QCoro::Task<void> EmailVerificationPage::_checkAgain(bool silent) {
    if (_checking) co_return;
    QPointer<EmailVerificationPage> self(this);
    _checking = true;
    render();
    const AccountStatus status = co_await AccountStatusService::check();
    // The page may have been replaced during the wait; its members must not be touched then.
    if (!self) co_return;
    _checking = false;
    render();
    // Not only ok leads away from here: a status such as suspended also goes to the SplashPage.
    if (status != AccountStatus::emailVerification) {
        if (auto *stack = ScreenStack::root()) stack->replaceAll(new SplashPage);
        co_return;
    }
    if (!silent) Toast::show(this, tr_(QStringLiteral("account.email_verification.still_pending")));
}

QCoro::Task<void> EmailVerificationPage::_resend() {
    if (_resending) co_return;
    QPointer<EmailVerificationPage> self(this);
    _resending = true;
    render();
    const QString result = co_await AuthService::resendVerification();
    if (!self) co_return;
    _resending = false;
    render();
    // The address is already confirmed, so the normal check takes over and leaves the page. The
    // resend flag is cleared before, and if a check is already running this call returns at once.
    if (result == QLatin1String("verified")) {
        co_await _checkAgain(false);
    } else if (result == QLatin1String("sent")) {
        Toast::show(this, tr_(QStringLiteral("account.email_verification.resend_ok")));
    } else if (result == QLatin1String("error")) {
        Toast::show(this, tr_(QStringLiteral("account.email_verification.resend_cooldown")));
    } else {
        Toast::show(this, tr_(QStringLiteral("account.email_verification.resend_error")));
    }
}

QCoro::Task<void> EmailVerificationPage::_logout() {
    if (_loggingOut) co_return;
    QPointer<EmailVerificationPage> self(this);
    _loggingOut = true;
    render();
    // The session is cleared first and m_onLogout runs after it, provided the page still exists
    // and a callback was given.
    co_await SignOut::run();
    if (!self) co_return;
    // `_loggingOut` stays: the caller's action replaces the page.
    if (m_onLogout) m_onLogout();
}
