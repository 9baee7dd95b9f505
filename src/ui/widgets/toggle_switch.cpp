/*
 * A checkable button that paints itself as a sliding switch. isChecked() holds the real state and
 * m_position the drawn one, from 0 (off) to 1 (on); moveKnob() brings the second to the first. Qt
 * skips checkStateSet() when the change comes from nextCheckState(), which is why a click can
 * slide while setChecked() jumps.
 */
#include "widgets/toggle_switch.h"

#include "utils/theme.h"

#include <QFocusEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int kWidth = 40;
constexpr int kHeight = 22;
constexpr int kKnobMargin = 3;
constexpr int kSlideMs = 120;
} // namespace

ToggleSwitch::ToggleSwitch(const QColor &accent, QWidget *parent)
    : QAbstractButton(parent), m_accent(accent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_anim = new QVariantAnimation(this);
    m_anim->setDuration(kSlideMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const {
    return {kWidth + 4, kHeight + 4};
}

void ToggleSwitch::focusInEvent(QFocusEvent *e) {
    // Remembers whether focus came from the keyboard, because the ring is painted only then and
    // not after a mouse click.
    m_keyboardFocus = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                      e->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(e);
}

void ToggleSwitch::focusOutEvent(QFocusEvent *e) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(e);
}

void ToggleSwitch::checkStateSet() {
    // Programmatic changes (the state being rendered) jump; only a click slides.
    moveKnob(false);
}

void ToggleSwitch::nextCheckState() {
    // The base class flips the state first, since moveKnob() reads its target from isChecked().
    QAbstractButton::nextCheckState();
    moveKnob(true);
}

void ToggleSwitch::moveKnob(bool animated) {
    const qreal target = isChecked() ? 1.0 : 0.0;
    // A running slide is stopped first, so it cannot overwrite the new position. The next one
    // starts from m_position, so a second click halfway turns the knob back from where it is.
    m_anim->stop();
    if (animated && isVisible()) {
        m_anim->setStartValue(m_position);
        m_anim->setEndValue(target);
        m_anim->start();
    } else {
        m_position = target;
        update();
    }
}

void ToggleSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - kWidth) / 2.0, (height() - kHeight) / 2.0, kWidth, kHeight);
    // The accent fades in with the knob's travel so the slide looks continuous.
    QColor trackColor = Theme::blend(QColor(0xD1, 0xD5, 0xDB), Theme::withAlpha(m_accent, m_position));
    if (!isEnabled()) trackColor.setAlphaF(0.5);
    if (hasFocus() && m_keyboardFocus) {
        p.setPen(QPen(Theme::withAlpha(m_accent, 0.5), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), kHeight / 2.0 + 1.5, kHeight / 2.0 + 1.5);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, kHeight / 2.0, kHeight / 2.0);

    const qreal d = kHeight - 2 * kKnobMargin;
    // The knob is 22 - 6 = 16 wide and travels 40 - 6 - 16 = 18, so its left edge runs from 3 to
    // 21 and the margin is 3 at both ends.
    const qreal travel = kWidth - 2 * kKnobMargin - d;
    const QRectF knob(track.left() + kKnobMargin + travel * m_position, track.top() + kKnobMargin, d, d);
    // A faint shadow one pixel lower, drawn first so that the knob covers all but its lower edge.
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawEllipse(knob.translated(0, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}
