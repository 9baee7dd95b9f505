#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

// An on/off switch: a rounded track with a round knob that slides to the right
// and takes the accent colour when on. Checkable; `clicked(bool)` reports the
// user's changes, `setChecked` moves the knob without reporting one.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QColor &accent, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // 0 = knob at the left, 1 = at the right (animated between the two).
    qreal knobPosition() const { return m_position; }

protected:
    void paintEvent(QPaintEvent *) override;
    void checkStateSet() override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    void moveKnob(bool animated);

    QColor m_accent;
    qreal m_position = 0;
    bool m_keyboardFocus = false; // the ring shows only for focus reached by keyboard
    QVariantAnimation *m_anim = nullptr;
};
