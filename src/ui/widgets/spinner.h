/*
 * Declares a fixed-size spinner that starts and stops its own timer as it is shown and hidden, so
 * the owner only has to change its visibility.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A small indeterminate circular progress indicator.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 18, QColor colour = QColor(0x0E, 0xA2, 0xBD), QWidget *parent = nullptr);
    void setColour(const QColor &c);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_size;
    QColor m_colour;
    // Degrees, kept within 0 to 359.
    int m_angle = 0;
    QTimer *m_timer;
};
