#pragma once

#include <QAbstractButton>

class QVariantAnimation;

// One segment of the add dialog's type control. Selected: filled teal with
// white text; unselected: transparent with teal text. With the keyboard focus
// it gets a 2 px border (white when selected, teal otherwise) and, unselected,
// a faint teal fill. The look moves between states over 80 ms.
class SegBtn : public QAbstractButton {
    Q_OBJECT
public:
    explicit SegBtn(QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return m_selected; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void animateTo(qreal fill);

    bool m_selected = false;
    qreal m_fill = 0; // 0 = unselected look, 1 = selected look
    QVariantAnimation *m_anim;
};
