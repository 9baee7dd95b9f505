/*
 * Shows a card with a title, a text and two buttons, and gives a bool once it closes. The buttons
 * finish the overlay with false or true, and the coroutine resumes with that value. Escape, a
 * click outside or the destruction of the overlay leaves no value, which counts as a refusal.
 */
#include "widgets/portal_confirm_dialog.h"

#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<bool> confirmPortalDialog(QWidget *context) {
    auto *card = new DialogCard;
    card->setObjectName(QStringLiteral("PortalConfirmDialog"));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(24, 22, 24, 18);
    v->setSpacing(12);
    auto *head = new QHBoxLayout;
    head->addWidget(Icons::label(Icon::openInNew, Theme::brand, 26, card));
    auto *title = new QLabel(card);
    title->setWordWrap(true);
    Theme::setPointSize(title, 13, true);
    I18nBind::text(title, QStringLiteral("account.portal_dialog.title"));
    head->addWidget(title, 1);
    v->addLayout(head);
    auto *body = new QLabel(card);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: #374151;"));
    I18nBind::text(body, QStringLiteral("account.portal_dialog.body"));
    v->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(card);
    cancel->setObjectName(QStringLiteral("portalCancel"));
    cancel->setProperty("kind", "text");
    withOutlineFocusRing(ButtonStyle{.foreground = Theme::brand, .radius = 8, .minHeight = 36}).apply(cancel);
    I18nBind::text(cancel, QStringLiteral("account.portal_dialog.cancel"));
    auto *confirm = new QPushButton(card);
    confirm->setObjectName(QStringLiteral("portalConfirm"));
    auto cs = withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    cs.minHeight = 36;
    cs.apply(confirm);
    I18nBind::text(confirm, QStringLiteral("account.portal_dialog.confirm"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    v->addLayout(row);

    ModalOverlay::Options o;
    o.maxWidth = 440;
    QPointer<ModalOverlay> overlay = ModalOverlay::open(context, card, o);
    // The overlay is the context object of both connections, so they end when it is destroyed.
    // Should both buttons be clicked, finish() keeps the first answer.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->finish(false); });
    QObject::connect(confirm, &QPushButton::clicked, overlay, [overlay] { overlay->finish(true); });
    // open() moves the focus into the card by itself, so the confirm button can only be chosen
    // after that call.
    confirm->setFocus(Qt::OtherFocusReason);
    // The context and the card may be gone when the wait ends, so nothing after this line touches
    // a widget.
    const QVariant answer = co_await overlay->result();
    co_return answer.isValid() && answer.toBool();
}
