/*
 * Shows the gate page for a blocked account, with one action that depends on the type of block and
 * a sign-out button. Building the page also starts disconnecting the VPN. The buttons launch
 * coroutines guarded by busy flags, and render() copies the portal and sign-out flags to the
 * buttons. Each time the application resumes, the account status is checked again, and a good
 * answer replaces the whole screen stack with the splash page. Coroutines that use members after a
 * wait test a QPointer first, since the page may be gone by then.
 */
#include "account/account_suspended_page.h"

#include "account/auth_service.h"
#include "account/billing_service.h"
#include "account/sign_out.h"
#include "account/splash_page.h"
#include "account/tunnel_hooks.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "i18n/app_locale.h"
#include "platform/platform.h"
#include "utils/theme.h"
#include "widgets/app_lifecycle.h"
#include "widgets/busy_button.h"
#include "widgets/gate_page_frame.h"
#include "widgets/portal_confirm_dialog.h"
#include "widgets/screen_stack.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {
// What differs between the types. The prefix is the root of the translation keys:
// "account.suspended" gives "account.suspended.title", ".description" and ".cta". A new type needs
// those three texts, a case in lookOf and a case in the click handler.
struct TypeLook {
    QString prefix;
    QColor accent;
    Icon pageIcon;
    QColor bannerBg;
    QColor bannerBorder;
    Icon buttonIcon;
};

TypeLook lookOf(AccountSuspendedType t) {
    switch (t) {
    case AccountSuspendedType::suspended:
        return {QStringLiteral("account.suspended"),
                QColor(0xD9, 0x77, 0x06),
                Icon::lock,
                QColor(0xFF, 0xF7, 0xED),
                QColor(0xFC, 0xD3, 0x4D),
                Icon::mail};
    case AccountSuspendedType::paymentPending:
        return {QStringLiteral("account.payment_pending"),
                QColor(0xB9, 0x1C, 0x1C),
                Icon::creditCardOff,
                QColor(0xFF, 0xF1, 0xF2),
                QColor(0xFE, 0xCA, 0xCA),
                Icon::creditCard};
    case AccountSuspendedType::canceled:
        return {QStringLiteral("account.canceled"), QColor(0xB9, 0x1C, 0x1C), Icon::cancel,
                QColor(0xFF, 0xF1, 0xF2),           QColor(0xFE, 0xCA, 0xCA), Icon::creditCard};
    case AccountSuspendedType::trialExpired:
        return {QStringLiteral("account.trial_expired"),
                Theme::brand,
                Icon::premium,
                QColor(0xEC, 0xFC, 0xFF),
                QColor(0xBA, 0xE6, 0xFD),
                Icon::openInNew};
    }
    // Reached only for a value outside the listed cases. The recursion ends after one step,
    // because the suspended case returns directly.
    return lookOf(AccountSuspendedType::suspended);
}
} // namespace

AccountSuspendedPage::AccountSuspendedPage(AccountSuspendedType type, std::function<void()> onLogout,
                                           QWidget *parent)
    : QWidget(parent), m_type(type), m_onLogout(std::move(onLogout)) {
    setObjectName(QStringLiteral("AccountSuspendedPage"));
    const TypeLook look = lookOf(type);
    auto *frame =
        new GatePageFrame({look.pageIcon, look.prefix + QStringLiteral(".title"), look.accent, look.bannerBg,
                           look.bannerBorder, look.pageIcon, look.prefix + QStringLiteral(".description")},
                          this);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(frame);
    m_action =
        makeGateButton(frame, look.buttonIcon, look.accent, true, look.prefix + QStringLiteral(".cta"));
    m_logout = makeGateButton(frame, Icon::logout, QColor(0x6B, 0x72, 0x80), false,
                              QStringLiteral("account.logout"));
    frame->buttons()->addWidget(m_action);
    frame->buttons()->addWidget(m_logout);
    connect(m_action, &QPushButton::clicked, this, [this] {
        switch (m_type) {
        case AccountSuspendedType::suspended:
            launch(_writeToSupport());
            break;
        case AccountSuspendedType::paymentPending:
        case AccountSuspendedType::canceled:
            launch(_openPaymentPortal());
            break;
        case AccountSuspendedType::trialExpired:
            launch(_openPlansPage());
            break;
        }
    });
    connect(m_logout, &QPushButton::clicked, this, [this] { launch(_logout()); });
    // Focus given to the page goes to the main action, so the keyboard starts there and not on the
    // sign-out button.
    setFocusProxy(m_action);
    // The user may settle the matter in the browser or mail program, so coming back to the
    // application is the moment to ask again.
    m_resumed = connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this,
                        [this] { launch(_recheckStatus()); });
    launch(_disconnectVpn());
}

AccountSuspendedPage::~AccountSuspendedPage() {
    // AppLifecycle is shared and not owned by the page, so the link is cut before the page's
    // members are torn down.
    disconnect(m_resumed);
}

// Has to be called after either flag changes; nothing else updates the buttons.
void AccountSuspendedPage::render() {
    m_action->setBusy(_portalBusy);
    m_logout->setBusy(_loggingOut);
}

QCoro::Task<void> AccountSuspendedPage::_disconnectVpn() {
    co_await TunnelHooks::disconnectQuietly();
}

QCoro::Task<void> AccountSuspendedPage::_writeToSupport() {
    try {
        const QString url = QStringLiteral("mailto:") + Platform::settings().supportMail;
        co_await openUrl(url);
    } catch (...) {
    }
}

QCoro::Task<void> AccountSuspendedPage::_openPaymentPortal() {
    // A second click while the address is being fetched does nothing, so only one portal request
    // runs at a time.
    if (_portalBusy) co_return;
    QPointer<AccountSuspendedPage> self(this);
    _portalBusy = true;
    render();
    try {
        const QString url = co_await BillingService::createCustomerPortalUrl();
        co_await openUrl(url);
    } catch (...) {
        // silent: the button becomes usable again
    }
    // Success and failure both come through here, so the button is released in either case. The
    // test has to precede the flag, which belongs to the page.
    if (!self) co_return;
    _portalBusy = false;
    render();
}

QCoro::Task<void> AccountSuspendedPage::_openPlansPage() {
    QPointer<AccountSuspendedPage> self(this);
    const bool confirmed = co_await confirmPortalDialog(this);
    // The page may have been destroyed while the dialog was open; closing it without confirming
    // also ends here.
    if (!self || !confirmed) co_return;
    const auto saved = AppLocale::load();
    const QString tag = saved ? *saved : QStringLiteral("en");
    const auto token = co_await AuthService::generatePortalToken();
    const QString base = Platform::settings().webSiteUrl + QStringLiteral("/login-page/");
    // Without a token the page is still opened, only without that parameter. With the tag "de" the
    // query is "?token=<token>&lang=de" or just "?lang=de", so the language has to follow "?" in
    // one case and "&" in the other.
    const QString url = token ? base + QStringLiteral("?token=") + *token + QStringLiteral("&lang=") + tag
                              : base + QStringLiteral("?lang=") + tag;
    co_await openUrl(url);
}

QCoro::Task<void> AccountSuspendedPage::_recheckStatus() {
    // Resuming twice in quick succession starts one check, not two.
    if (_rechecking) co_return;
    QPointer<AccountSuspendedPage> self(this);
    _rechecking = true;
    const AccountStatus status = co_await AccountStatusService::check();
    if (!self) co_return;
    _rechecking = false;
    // Any other status leaves the page up, and the next resume asks again.
    if (status == AccountStatus::ok) {
        // The last step of the coroutine, so no member is touched after the stack has been
        // replaced.
        if (auto *stack = ScreenStack::root()) stack->replaceAll(new SplashPage);
    }
}

QCoro::Task<void> AccountSuspendedPage::_logout() {
    if (_loggingOut) co_return;
    QPointer<AccountSuspendedPage> self(this);
    // Never cleared again, so sign-out runs at most once per page and the button stays busy until
    // the page goes away.
    _loggingOut = true;
    render();
    co_await SignOut::run();
    // When the page has disappeared during the sign-out, the callback is not called. An empty
    // callback is allowed as well.
    if (!self) co_return;
    if (m_onLogout) m_onLogout();
}
