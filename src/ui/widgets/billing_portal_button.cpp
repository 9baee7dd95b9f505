/*
 * Runs the whole trip to the billing site from one click, as a coroutine that waits in turn for
 * the user's confirmation, the portal token and the opening of the address. The busy state begins
 * only after the confirmation and covers the two later waits. Failures in that part are logged and
 * shown as a toast.
 */
#include "widgets/billing_portal_button.h"

#include "account/auth_service.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "i18n/app_locale.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/portal_confirm_dialog.h"
#include "widgets/toast.h"

#include <QPointer>

BillingPortalButton::BillingPortalButton(QWidget *parent) : BusyButton(parent) {
    setObjectName(QStringLiteral("BillingPortalButton"));
    auto s = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    s.minHeight = 44;
    s.apply(this);
    setFixedHeight(44);
    setGlyph(Icon::receipt, Qt::white, 20);
    bindLabel(QStringLiteral("common.billing_portal_button"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, [this] { launch(_open()); });
}

QCoro::Task<void> BillingPortalButton::_open() {
    if (busy()) co_return;
    // The button can be destroyed while the coroutine is suspended, so after a wait its members
    // are touched only once this pointer proves to be alive.
    QPointer<BillingPortalButton> self(this);
    const bool confirmed = co_await confirmPortalDialog(this);
    if (!self || !confirmed) co_return;
    setBusy(true);
    try {
        // The saved language, else the system's first supported one.
        const auto saved = AppLocale::load();
        const QString lang = saved ? *saved : AppLocale::systemLocale();
        const auto token = co_await AuthService::generatePortalToken();
        AppLogService::i(QStringLiteral("Billing"), QStringLiteral("Abriendo portal de facturación") +
                                                        (token ? QString() : QStringLiteral(" (sin token)")));
        const QString base = Platform::settings().webSiteUrl + QStringLiteral("/login-page/");
        // Without a token the page is still opened, with the language as its first parameter; with
        // one, the language follows as the second.
        const QString url = token
                                ? base + QStringLiteral("?token=") + *token + QStringLiteral("&lang=") + lang
                                : base + QStringLiteral("?lang=") + lang;
        co_await openUrl(url);
    } catch (...) {
        AppLogService::e(QStringLiteral("Billing"), QStringLiteral("No se pudo abrir el portal"),
                         std::current_exception());
        if (self) Toast::show(this, tr_(QStringLiteral("common.billing_portal_error")));
    }
    // Reached after success and failure alike, so the button becomes usable again either way.
    if (self) setBusy(false);
}
