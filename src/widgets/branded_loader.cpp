/*
 * Draws a loading page and the moving bar under its logo. The page is static: layouts centre the
 * logo row and the bar, and the backdrop is painted behind them. The bar moves by a timer that
 * advances m_phase and asks for a repaint, and paintEvent() works out the segment's place from
 * that number alone.
 */
#include "widgets/branded_loader.h"

#include "utils/theme.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

IndeterminateBar::IndeterminateBar(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(220, 3);
    m_timer->setInterval(30);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // From 0 to 1.4 in steps of 0.02 is about 70 ticks of 30 ms, so one pass takes roughly 2.1
        // seconds.
        m_phase += 0.02;
        if (m_phase > 1.4) m_phase = 0;
        update();
    });
}

// The timer runs only while the bar is visible, so a hidden loader causes no wake-ups. The phase
// is kept, and the bar resumes where it stopped.
void IndeterminateBar::showEvent(QShowEvent *) {
    m_timer->start();
}
void IndeterminateBar::hideEvent(QHideEvent *) {
    m_timer->stop();
}

void IndeterminateBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = height() / 2.0;
    QPainterPath clip;
    clip.addRoundedRect(rect(), r, r);
    // Keeps the segment inside the track's rounded ends as it enters and leaves.
    p.setClipPath(clip);
    p.fillRect(rect(), Theme::brandTrack);
    const qreal w = width() * 0.4;
    // The segment is 88 px wide on the 220 px track. Phase 0 puts it at -88, just off the left
    // end, and 1.4 at 220, just off the right, so the jump back to 0 is not seen.
    const qreal x = (m_phase - 0.4) * width();
    QPainterPath seg;
    seg.addRoundedRect(QRectF(x, 0, w, height()), r, r);
    p.fillPath(seg, Theme::brand);
}

BrandedLoader::BrandedLoader(bool fullScreen, QWidget *parent)
    : QWidget(parent), m_fullScreen(fullScreen), m_map(QStringLiteral(":/assets/logo/world_map.png")) {
    setObjectName(QStringLiteral("BrandedLoader"));
    auto *v = new QVBoxLayout(this);
    v->addStretch();
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch();
    auto *logo = new QLabel(this);
    logo->setAttribute(Qt::WA_TranslucentBackground);
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    QPixmap pm(QStringLiteral(":/assets/logo/logo1.png"));
    // If the picture cannot be loaded, an icon of the same height takes its place.
    if (!pm.isNull())
        logo->setPixmap(pm.scaledToHeight(72, Qt::SmoothTransformation));
    else
        logo->setPixmap(Icons::pixmap(Icon::cloud, Theme::brand, 72));
    row->addWidget(logo);
    auto *word = new QLabel(QStringLiteral("Quelta."), this);
    QFont f = word->font();
    f.setPointSizeF(30);
    f.setWeight(QFont::Black);
    word->setFont(f);
    word->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::css(Theme::ink)));
    row->addWidget(word);
    row->addStretch();
    v->addLayout(row);
    v->addSpacing(18);
    v->addWidget(new IndeterminateBar(this), 0, Qt::AlignHCenter);
    v->addStretch();
}

void BrandedLoader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_fullScreen)
        p.fillRect(rect(), Qt::white);
    else
        p.fillRect(rect(), QColor(255, 255, 255, 235));
    if (!m_map.isNull()) {
        // Cover the whole area, keeping the picture's proportions.
        const QSize s = m_map.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // The overflow is cut equally on both sides: a 1000 × 500 map on an 800 × 600 widget
        // becomes 1200 × 600 and starts at x = -200.
        const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.setOpacity(0.55); // a backdrop, not a picture to look at
        p.drawPixmap(target, m_map);
    }
}
