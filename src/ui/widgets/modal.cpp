/*
 * Lays a widget over a screen and lets a coroutine wait for the answer. open() looks for the host
 * from the context upwards, and the constructor places the content, shows the overlay and moves
 * the focus into it. Escape, a click outside or the caller's own code leads to finish(), which
 * stores the value, hides the overlay and fires the signal that result() waits on. Signal and
 * value sit in a State shared by the overlay and the waiting coroutine, so the destructor can
 * still release a waiter.
 */
#include "widgets/modal.h"

#include "core/async.h"
#include "widgets/modal_accessible.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

struct ModalOverlay::State {
    async_detail::OnceSignal signal;
    // Stays invalid until finish() sets it, which is how a waiter sees that the overlay was
    // destroyed first.
    QVariant value;
};

namespace {
// Overlays are added once shown and removed in their destructor. A finished one stays listed until
// its deferred deletion, so openOverlays() has to filter by finished().
QList<QPointer<ModalOverlay>> &registry() {
    static QList<QPointer<ModalOverlay>> list;
    return list;
}

} // namespace

QWidget *ModalOverlay::hostFor(QWidget *context) {
    // Screens on the stack carry the "quelta_screen" property; an overlay
    // belongs to the nearest one so it comes and goes with it.
    for (QWidget *w = context; w; w = w->parentWidget()) {
        if (w->property("quelta_screen").toBool()) return w;
        if (w->isWindow()) return w;
    }
    return context;
}

ModalOverlay *ModalOverlay::open(QWidget *context, QWidget *content, Options options) {
    QWidget *host = hostFor(context);
    return new ModalOverlay(host, content, options);
}

ModalOverlay::ModalOverlay(QWidget *host, QWidget *content, Options options)
    : QWidget(host), m_options(options), m_content(content), m_state(std::make_shared<State>()) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    ModalAccessible::install();
    // Noted before the content can take the focus, so that finish() can give it back.
    m_previousFocus = QApplication::focusWidget();

    // m_frame is the widget relayout() places: the scroll area for a bottom panel, otherwise the
    // content itself. Either way the content becomes part of the overlay's widget tree and is
    // destroyed with it.
    if (options.placement == Placement::bottom) {
        m_scroll = new QScrollArea(this);
        m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls inside
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidget(content);
        m_frame = m_scroll;
    } else {
        content->setParent(this);
        m_frame = content;
    }
    host->installEventFilter(this);
    // A dialog that grows or shrinks (fields shown for one choice only) is
    // placed again, so it stays centred and inside the window.
    if (options.placement != Placement::bottom) content->installEventFilter(this);
    // relayout() computes from the overlay's own size, so the geometry is set first. The slide
    // below in turn needs the final position that relayout() gives the frame.
    setGeometry(host->rect());
    relayout();
    raise();
    show();
    registry().append(this);

    if (options.placement == Placement::bottom) {
        // Slides up from the bottom edge.
        auto *anim = new QPropertyAnimation(m_frame, "pos", this);
        const QPoint end = m_frame->pos();
        anim->setStartValue(QPoint(end.x(), height()));
        anim->setEndValue(end);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The first control of the content takes the focus unless the content
    // already gave it to one of its own.
    QWidget *focused = QApplication::focusWidget();
    if (!focused || !isAncestorOf(focused)) {
        QWidget *first = content->nextInFocusChain();
        // The focus chain is a ring through the whole window, so widgets outside the overlay are
        // passed over. The walk ends when it is back at the content, or after 256 steps at the
        // latest.
        for (int i = 0; first && i < 256 && first != content; ++i, first = first->nextInFocusChain()) {
            if (isAncestorOf(first) && (first->focusPolicy() & Qt::TabFocus) && first->isEnabled()) {
                first->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
        // Without a suitable control the overlay takes the focus itself, so that Escape still
        // reaches keyPressEvent().
        if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
    }
}

ModalOverlay::~ModalOverlay() {
    registry().removeAll(QPointer<ModalOverlay>(this));
    m_state->signal.fire(); // a destroyed overlay counts as dismissed
}

bool ModalOverlay::finished() const {
    return m_state->signal.fired();
}

void ModalOverlay::finish(QVariant result) {
    // Only the first call counts; a later one can neither change the value nor emit closed()
    // again.
    if (m_state->signal.fired()) return;
    m_state->value = std::move(result);
    // The focus goes back before the overlay hides: hiding a focused overlay
    // would hand it to the next control in the chain (the top bar's first
    // button, which then looks focused for no reason). Without a control to
    // go back to, the window itself keeps it.
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    else if (QWidget *w = window())
        w->setFocus(Qt::OtherFocusReason);
    hide();
    emit closed(m_state->value);
    m_state->signal.fire();
    // Deletion is deferred because finish() may be running inside the click handler of a button
    // that this overlay owns.
    deleteLater();
}

namespace {
// The unnamed parameter is needed: it lives in the coroutine frame and keeps the State alive, so
// both raw pointers stay valid when the overlay is deleted during the wait.
QCoro::Task<QVariant> awaitResult(std::shared_ptr<void> /*keepAlive*/, async_detail::OnceSignal *signal,
                                  const QVariant *value) {
    // An overlay that closed before anyone waited answers at once.
    if (!signal->fired()) co_await qCoro(signal, &async_detail::OnceSignal::done);
    co_return *value;
}
} // namespace

QCoro::Task<QVariant> ModalOverlay::result() const {
    auto state = m_state;
    return awaitResult(state, &state->signal, &state->value);
}

QList<ModalOverlay *> ModalOverlay::openOverlays(QWidget *host) {
    QList<ModalOverlay *> out;
    for (const auto &p : registry())
        if (p && !p->finished() && (!host || p->parentWidget() == host)) out.append(p);
    return out;
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        relayout();
    } else if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return false;
}

void ModalOverlay::relayout() {
    const int w = std::min(m_options.maxWidth, std::max(200, width() - 32));
    if (m_options.placement == Placement::bottom) {
        const int pw = std::min(m_options.maxWidth, width());
        m_content->setFixedWidth(pw);
        // heightForWidth() is negative when the content's height does not depend on its width; the
        // size hint serves then. With a height of 600 and a fraction of 0.9, content 700 high gets
        // 540 and scrolls.
        const int hint = m_content->heightForWidth(pw) > 0 ? m_content->heightForWidth(pw)
                                                           : m_content->sizeHint().height();
        const int maxH = static_cast<int>(height() * m_options.maxHeightFraction);
        const int h = std::min(hint, maxH);
        m_frame->setGeometry((width() - pw) / 2, height() - h, pw, h);
    } else {
        m_content->setMaximumWidth(w);
        const QSize hint = m_content->sizeHint();
        // At least 320 wide where there is room, and never wider than w. In an overlay 1000 wide
        // with maxWidth 520, a hint of 280 gives 320; in one 300 wide, w is 268 and so is the
        // card.
        const int cw = std::min(w, std::max(hint.width(), std::min(w, 320)));
        const int ch = std::min(
            height() - 32, m_content->heightForWidth(cw) > 0 ? m_content->heightForWidth(cw) : hint.height());
        m_frame->setGeometry((width() - cw) / 2, (height() - ch) / 2, cw, ch);
    }
}

void ModalOverlay::mousePressEvent(QMouseEvent *e) {
    if (!m_frame->geometry().contains(e->position().toPoint()) && m_options.barrierDismissible) finish();
    e->accept(); // the layer takes all input
}

void ModalOverlay::keyPressEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Escape) {
        if (m_options.userClosable) finish();
        // Accepted even when it closes nothing, so that Escape does not travel on to the parent
        // widgets.
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ModalOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(255 * m_options.barrierOpacity)));
}

DialogCard::DialogCard(QWidget *parent, int radius) : QWidget(parent), m_radius(radius) {
    setAttribute(Qt::WA_StyledBackground, false);
}

void DialogCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(rect(), m_radius, m_radius);
}

BottomPanel::BottomPanel(QWidget *parent) : QWidget(parent), m_body(new QVBoxLayout) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 10, 16, 16);
    outer->setSpacing(8);
    auto *handle = new QWidget(this);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: #d1d5db; border-radius: 2px;"));
    outer->addWidget(handle, 0, Qt::AlignHCenter);
    m_body->setSpacing(6);
    outer->addLayout(m_body);
}

void BottomPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    // The shape reaches 20 pixels past the bottom edge, so its lower rounded corners are cut off
    // and only the upper two show.
    path.addRoundedRect(r.adjusted(0, 0, 0, 20), 20, 20);
    p.fillPath(path, Qt::white);
}
