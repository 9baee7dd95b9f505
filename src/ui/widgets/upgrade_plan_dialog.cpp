/*
 * Builds the dialog's card, opens it in a modal overlay and suspends until the overlay gives its
 * answer. The two buttons do nothing but finish the overlay with false or true. The web page is
 * opened after that, in the coroutine itself, and only for true.
 */
#include "widgets/upgrade_plan_dialog.h"

#include "connectivity/utilities.h"
#include "i18n/i18n.h"
#include "platform/platform.h"
#include "utils/button_style.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// The country is taken by value, so the coroutine's frame holds its own copy whatever becomes of
// the caller's string.
QCoro::Task<void> showUpgradePlanDialog(QWidget *context, QString country) {
    auto *card = new DialogCard;
    card->setObjectName(QStringLiteral("UpgradePlanDialog"));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(24, 22, 24, 18);
    v->setSpacing(12);
    auto *head = new QHBoxLayout;
    head->addWidget(Icons::label(Icon::premium, Theme::brand, 26, card));
    auto *title = new QLabel(tr_(QStringLiteral("veldra.upgrade.title")), card);
    title->setWordWrap(true);
    Theme::setPointSize(title, 13, true);
    head->addWidget(title, 1);
    v->addLayout(head);
    // A country that is empty or only spaces gets the general text; "France" gets the text that
    // names it.
    const QString body = country.trimmed().isEmpty() ? tr_(QStringLiteral("veldra.upgrade.body"))
                                                     : trf_(QStringLiteral("veldra.upgrade.body_country"),
                                                            {{QStringLiteral("country"), country}});
    auto *text = new QLabel(body, card);
    text->setObjectName(QStringLiteral("upgradeBody"));
    text->setWordWrap(true);
    v->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(tr_(QStringLiteral("veldra.upgrade.cancel")), card);
    cancel->setObjectName(QStringLiteral("upgradeCancel"));
    cancel->setProperty("kind", "text");
    withOutlineFocusRing(ButtonStyle{.foreground = Theme::brand, .radius = 8, .minHeight = 36}).apply(cancel);
    auto *cta = new QPushButton(Icons::icon(Icon::openInNew, Qt::white, 18),
                                tr_(QStringLiteral("veldra.upgrade.cta")), card);
    cta->setObjectName(QStringLiteral("upgradeCta"));
    auto cs = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    // Matches the cancel button's height, so the two line up in the row.
    cs.minHeight = 36;
    cs.apply(cta);
    row->addWidget(cancel);
    row->addWidget(cta);
    v->addLayout(row);

    ModalOverlay::Options o;
    o.maxWidth = 460;
    QPointer<ModalOverlay> overlay = ModalOverlay::open(context, card, o);
    // The overlay is also the context object of both connections, so they end with it. The value
    // passed to finish() is the answer awaited below.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->finish(false); });
    QObject::connect(cta, &QPushButton::clicked, overlay, [overlay] { overlay->finish(true); });
    cta->setFocus(Qt::OtherFocusReason);
    // From here on neither the context nor the card is used, as both may be gone once the dialog
    // has closed.
    const QVariant answer = co_await overlay->result();
    // An invalid answer, from an overlay finished without a value, counts as a no.
    if (answer.isValid() && answer.toBool()) {
        try {
            // The path brings its own leading slash, so webSiteUrl is expected to end without one.
            const QString url = Platform::settings().webSiteUrl + QStringLiteral("/plans/");
            co_await openUrl(url);
        } catch (...) {
            // the shared opener failed; nothing else to do here
        }
    }
}
