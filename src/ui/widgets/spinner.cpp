/*
 * Draws a three-quarter arc that a timer turns. The timer runs only between the show and hide
 * events, so a hidden spinner asks for no repaints.
 */
#include "widgets/spinner.h"

#include <QPainter>
#include <QTimer>

Spinner::Spinner(int size, QColor colour, QWidget *parent)
    : QWidget(parent), m_size(size), m_colour(std::move(colour)), m_timer(new QTimer(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 24 degrees every 40 ms makes a full turn in 15 ticks, or 600 ms.
        m_angle = (m_angle + 24) % 360;
        update();
    });
}

void Spinner::setColour(const QColor &c) {
    m_colour = c;
    update();
}

void Spinner::showEvent(QShowEvent *) {
    m_timer->start();
}
void Spinner::hideEvent(QHideEvent *) {
    m_timer->stop();
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = std::max(2.0, m_size / 9.0);
    QPen pen(m_colour, w, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    // Qt counts in sixteenths of a degree, counterclockwise; the minus sign makes it turn
    // clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}
