/*
 * Paints a button whose look follows one number, m_fill, which runs between 0 and 1. setSelected()
 * flips the flag at once, then animateTo() moves m_fill; each step of the animation stores the new
 * value and asks for a repaint, where paintEvent() mixes the colours from it. A click does not
 * select the button by itself: its user has to call setSelected().
 */
#include "pages/quelta_dashboard/seg_btn.h"

#include "utils/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
constexpr int kAnimationMs = 80;
}

SegBtn::SegBtn(QWidget *parent) : QAbstractButton(parent), m_anim(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_anim->setDuration(kAnimationMs);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fill = v.toReal();
        update();
    });
}

void SegBtn::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    animateTo(selected ? 1.0 : 0.0);
}

// Starts from the current m_fill, so a change back at 0.4 runs from 0.4 without a jump. The stop
// comes first, or a running animation would overwrite the value set here for a hidden button.
void SegBtn::animateTo(qreal fill) {
    m_anim->stop();
    if (!isVisible()) {
        m_fill = fill;
        update();
        return;
    }
    m_anim->setStartValue(m_fill);
    m_anim->setEndValue(fill);
    m_anim->start();
}

QSize SegBtn::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 32, fm.height() + 18};
}

void SegBtn::focusInEvent(QFocusEvent *e) {
    QAbstractButton::focusInEvent(e);
    update();
}

void SegBtn::focusOutEvent(QFocusEvent *e) {
    QAbstractButton::focusOutEvent(e);
    update();
}

void SegBtn::keyPressEvent(QKeyEvent *e) {
    // Enter selects like a tap, as Space already does.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void SegBtn::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool focused = hasFocus();
    QColor fill = Theme::withAlpha(Theme::brand, m_fill);
    // The larger value wins: a focused button fading out at 0.6 still shows 0.6, and comes to rest
    // at 0.10.
    if (focused && !m_selected) fill = Theme::withAlpha(Theme::brand, std::max(m_fill, 0.10));
    QPainterPath path;
    path.addRoundedRect(r, 10, 10);
    p.fillPath(path, fill);
    if (focused) {
        p.setPen(QPen(m_selected ? QColor(Qt::white) : Theme::brand, 2));
        // The 2 px pen reaches 1 px to either side of its path, so a path 1 px further in, with
        // radius 9, ends flush with the fill and its radius of 10.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 9, 9);
    }
    // Text: teal when unselected, white when selected (mixed while moving).
    const QColor ink = QColor::fromRgbF(Theme::brand.redF() + (1 - Theme::brand.redF()) * m_fill,
                                        Theme::brand.greenF() + (1 - Theme::brand.greenF()) * m_fill,
                                        Theme::brand.blueF() + (1 - Theme::brand.blueF()) * m_fill);
    p.setPen(ink);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, text());
}
