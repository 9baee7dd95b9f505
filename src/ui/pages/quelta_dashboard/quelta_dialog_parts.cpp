/*
 * Builds the shared pieces of the client dialogs and one complete dialog, the delete confirmation.
 * The header and the scrolling column come back as structs of raw pointers to widgets that their
 * Qt parents own; the caller fills in the texts and adds the fields. The confirmation opens its
 * own overlay, suspends until a button or a dismissal ends it, and turns the answer into a bool.
 */
#include "pages/quelta_dashboard/quelta_dialog_parts.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A scroll area that asks for its whole content's height (a plain one stops
// at a few hundred pixels) and can shrink to a few lines when it must.
class FieldsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // The vertical bar's width is added so that the bar, once it appears, does not take room from
    // the fields: content of 400 x 900 with a 14 px bar asks for 414 x 900.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QSize content = widget()->sizeHint();
        return {content.width() + verticalScrollBar()->sizeHint().width(), content.height()};
    }
    // Content 80 px tall keeps its 80; content 900 px tall may be squeezed to 120, and the rest
    // scrolls.
    QSize minimumSizeHint() const override {
        if (!widget()) return QScrollArea::minimumSizeHint();
        return {widget()->minimumSizeHint().width(), std::min(widget()->sizeHint().height(), 120)};
    }

protected:
    // Fields shown or hidden change what the area asks for: tell the dialog.
    bool eventFilter(QObject *watched, QEvent *event) override {
        // QScrollArea filters the events of the widget it holds, so the inner column's layout
        // requests arrive here. The event still goes on to the base class, which has its own work
        // to do with it.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};
} // namespace

namespace QueltaDialogParts {

Header header(QWidget *parent, Icon icon) {
    Header h{};
    h.row = new QWidget(parent);
    auto *row = new QHBoxLayout(h.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *tile = QueltaUi::iconTile(icon, h.row);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    h.title = new QLabel(h.row);
    Theme::setPointSize(h.title, 14, true);
    h.title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    h.subtitle = new QLabel(h.row);
    h.subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    // Shown literally, so a "<" in the subtitle is never read as markup.
    h.subtitle->setTextFormat(Qt::PlainText);
    texts->addWidget(h.title);
    texts->addWidget(h.subtitle);
    row->addLayout(texts, 1);
    h.close = new QToolButton(h.row);
    h.close->setProperty("kind", "icon");
    h.close->setIcon(Icons::icon(Icon::close, Theme::textGrey, 20));
    h.close->setCursor(Qt::PointingHandCursor);
    I18nBind::toolTipAndName(h.close, QStringLiteral("a11y.close"));
    row->addWidget(h.close, 0, Qt::AlignTop);
    return h;
}

Fields fields(QWidget *parent, int spacing) {
    auto *area = new FieldsArea(parent);
    // The inner column follows the area's width. The horizontal bar is off, so a column wider than
    // the area could not be scrolled into view.
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields inside
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card's white shows through (a page's scroll areas are grey).
    area->setObjectName(QStringLiteral("dialogFields"));
    // The selectors name the two widgets, so the transparent background does not spread to the
    // editors inside.
    area->setStyleSheet(QStringLiteral("#dialogFields, #dialogFieldsInner { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget(area);
    inner->setObjectName(QStringLiteral("dialogFieldsInner"));
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    area->setWidget(inner);
    // Vertically the area may grow past its hint and shrink down to minimumSizeHint().
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return {area, column};
}

ModalOverlay::Options overlayOptions() {
    ModalOverlay::Options o;
    o.maxWidth = 720;
    o.barrierDismissible = true;
    o.userClosable = true;
    return o;
}

// The name is taken by value because the coroutine's frame must own it across the suspension;
// `context` is used only before that.
QCoro::Task<bool> confirmDelete(QWidget *context, QString clientName) {
    auto *card = new DialogCard;
    card->setObjectName(QStringLiteral("confirmDeleteDialog"));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(24, 22, 24, 18);
    v->setSpacing(12);
    auto *title = new QLabel(tr_(QStringLiteral("quelta.clients.confirm_delete_title")), card);
    Theme::setPointSize(title, 13, true);
    v->addWidget(title);
    auto *body = new QLabel(
        trf_(QStringLiteral("quelta.clients.confirm_delete_body"), {{QStringLiteral("name"), clientName}}),
        card);
    // A client named "<b>x</b>" appears with its tags instead of in bold.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: #374151;"));
    v->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(tr_(QStringLiteral("quelta.clients.cancel")), card);
    cancel->setObjectName(QStringLiteral("confirmDeleteCancel"));
    withOutlineFocusRing(ButtonStyle{.foreground = Theme::brand, .radius = 8, .minHeight = 36}).apply(cancel);
    auto *yes = new QPushButton(tr_(QStringLiteral("quelta.clients.delete")), card);
    yes->setObjectName(QStringLiteral("confirmDeleteYes"));
    auto style = withFilledFocusRing(ButtonStyle::filled(VeldraUi::red));
    style.minHeight = 36;
    style.apply(yes);
    row->addWidget(cancel);
    row->addWidget(yes);
    v->addLayout(row);

    ModalOverlay::Options o;
    o.maxWidth = 440;
    QPointer<ModalOverlay> overlay = ModalOverlay::open(context, card, o);
    // The overlay is the connection's context, so the connection ends with it.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->finish(false); });
    QObject::connect(yes, &QPushButton::clicked, overlay, [overlay] { overlay->finish(true); });
    // The focus starts on "cancel", so a stray Space press deletes nothing.
    cancel->setFocus(Qt::OtherFocusReason);
    // A dismissal without a value gives an invalid QVariant and counts as no; only finish(true)
    // makes both conditions hold.
    const QVariant answer = co_await overlay->result();
    co_return answer.isValid() && answer.toBool();
}

} // namespace QueltaDialogParts
