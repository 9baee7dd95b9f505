#include "widgets/branded_loader.h"

#include "utils/theme.h"
#include "widgets/icons.h"
#include "widgets/pictures.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {
// The bar moves 0.02 of its width every 30 ms and starts over past 1.4.
constexpr int kBarTickMs = 30;
constexpr qreal kBarStep = 0.02;
constexpr qreal kBarCycle = 1.4 + kBarStep;
} // namespace

// The world map behind every loader shown at a time (the window's first one,
// the splash screen's, a dashboard's): decoded once and let go when the last
// of them is hidden, so a picture the size of the window is not kept while
// no loader is seen (dashboards keep theirs, hidden, for their next wait).
// Each loader keeps the part it covers at the size it is drawn.
struct BrandedLoader::Backdrop {
    QImage source;

    static std::weak_ptr<const Backdrop> &current() {
        static std::weak_ptr<const Backdrop> live;
        return live;
    }

    static std::shared_ptr<const Backdrop> shared() {
        std::weak_ptr<const Backdrop> &current = Backdrop::current();
        if (auto live = current.lock()) return live;
        auto fresh = std::make_shared<Backdrop>();
        fresh->source = Pictures::readPng(mapPath());
        current = fresh;
        return fresh;
    }
};

IndeterminateBar::IndeterminateBar(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(220, 3);
    m_timer->setInterval(kBarTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { update(); });
}

qreal IndeterminateBar::phase() {
    // One clock for every bar, so a loader that takes over from another one
    // goes on where that one was.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    const qint64 ticks = clock.elapsed() / kBarTickMs;
    return std::fmod(static_cast<qreal>(ticks) * kBarStep, kBarCycle);
}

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
    p.setClipPath(clip);
    p.fillRect(rect(), Theme::brandTrack);
    const qreal w = width() * 0.4;
    const qreal x = (phase() - 0.4) * width();
    QPainterPath seg;
    seg.addRoundedRect(QRectF(x, 0, w, height()), r, r);
    p.fillPath(seg, Theme::brand);
}

BrandedLoader::BrandedLoader(bool fullScreen, QWidget *parent) : QWidget(parent), m_fullScreen(fullScreen) {
    setObjectName(QStringLiteral("BrandedLoader"));
    auto *v = new QVBoxLayout(this);
    v->addStretch();
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch();
    auto *logo = new QLabel(this);
    logo->setAttribute(Qt::WA_TranslucentBackground);
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    const QPixmap pm = Pictures::png(logoPath());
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

BrandedLoader::~BrandedLoader() = default;

bool BrandedLoader::mapInMemory() {
    return !Backdrop::current().expired();
}

void BrandedLoader::showEvent(QShowEvent *) {
    m_backdrop = Backdrop::shared();
}

void BrandedLoader::hideEvent(QHideEvent *) {
    m_backdrop.reset();
    m_drawn = QPixmap();
}

void BrandedLoader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (m_fullScreen)
        p.fillRect(rect(), Qt::white);
    else
        p.fillRect(rect(), QColor(255, 255, 255, 235));
    // Drawn without being shown (a grab): the map is taken here.
    if (!m_backdrop) m_backdrop = Backdrop::shared();
    const QImage &map = m_backdrop->source;
    if (map.isNull()) return;
    p.setOpacity(0.55); // a backdrop, not a picture to look at
    // Cover the whole area, keeping the picture's proportions.
    const QSize s = map.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    if (s == map.size()) {
        // At the window's usual height the picture is drawn as it is, only
        // cropped: the painter reads the palette picture directly for the
        // part being repainted, and no window-sized copy is kept.
        m_drawn = QPixmap();
        p.drawImage(target.topLeft(), map);
        return;
    }
    if (m_drawn.size() != size()) {
        // Scaled once per size, not at every frame of the bar.
        m_drawn = QPixmap(size());
        QPainter mp(&m_drawn);
        mp.setRenderHint(QPainter::SmoothPixmapTransform);
        mp.drawImage(target, map);
    }
    p.drawPixmap(0, 0, m_drawn);
}
