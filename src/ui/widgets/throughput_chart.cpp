#include "widgets/throughput_chart.h"

#include "core/async.h"
#include "core/durations.h"
#include "i18n/i18n.h"
#include "tunnel/throughput_history.h"
#include "tunnel/veldra_vpn_service.h"
#include "utils/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const QColor kDown{0x16, 0xA3, 0x4A};
const QColor kUp = Theme::brand;

// A gap in the readings longer than this many of their usual spacing is
// drawn as a gap (the window was hidden, nothing was read).
constexpr int kGapFactor = 3;

// A round top for the scale in the unit it is written in: 1, 2 or 5 times
// a power of ten of B/s, KB/s or MB/s.
double niceCeiling(double v) {
    if (v <= 0) return 1024;
    const double unit = v < 1024 ? 1 : (v < 1024 * 1024 ? 1024 : 1024 * 1024);
    const double inUnit = v / unit;
    double step = 1;
    while (step * 10 <= inUnit)
        step *= 10;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (step * m >= inUnit) return step * m * unit;
    return step * 10 * unit;
}
} // namespace

ThroughputChart::ThroughputChart(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("throughputChart"));
    m_poll.setInterval(Durations::get().statsTick);
    connect(&m_poll, &QTimer::timeout, this, &ThroughputChart::readCounters);
    // A hidden chart is not painted: Qt drops update() on a widget that is
    // not visible, so a reading costs nothing here while the window is away.
    m_sub = ThroughputHistory::changes().listen(
        [this](const bool &) {
            if (isVisible()) update();
        },
        this);
}

void ThroughputChart::setReadsCounters(bool on) {
    m_readsCounters = on;
    if (on && isVisible())
        m_poll.start();
    else if (!on)
        m_poll.stop();
}

void ThroughputChart::readCounters() {
    // The reading lands in ThroughputHistory, which tells the chart.
    launch([]() -> QCoro::Task<void> { co_await VeldraVpnService::getTunnelStats(); }());
}

void ThroughputChart::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    if (m_readsCounters) {
        m_poll.start();
        readCounters();
    }
}

void ThroughputChart::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    m_poll.stop();
}

QString ThroughputChart::formatRate(double v) {
    if (v < 1024) return QStringLiteral("%1 B/s").arg(qRound(v));
    if (v < 1024 * 1024) return QStringLiteral("%1 KB/s").arg(v / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(v / (1024 * 1024), 0, 'f', 1);
}

void ThroughputChart::paintEvent(QPaintEvent *) {
    ++m_paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<ThroughputHistory::Point> points = ThroughputHistory::points();
    const QFontMetrics fm = fontMetrics();

    // Header: the title, then the latest rates in their line's colour.
    const int headH = fm.height() + 6;
    p.setPen(Theme::textGrey);
    p.drawText(QRect(0, 0, width(), headH), Qt::AlignLeft | Qt::AlignVCenter,
               tr_(QStringLiteral("throughput.title")));
    const ThroughputHistory::Point last = points.isEmpty() ? ThroughputHistory::Point{} : points.last();
    const QString up = QStringLiteral("↑ ") + formatRate(last.txPerSecond);
    const QString down = QStringLiteral("↓ ") + formatRate(last.rxPerSecond) + QStringLiteral("   ");
    p.setPen(kUp);
    p.drawText(QRect(0, 0, width(), headH), Qt::AlignRight | Qt::AlignVCenter, up);
    p.setPen(kDown);
    p.drawText(QRect(0, 0, width() - fm.horizontalAdvance(up), headH), Qt::AlignRight | Qt::AlignVCenter,
               down);

    const QRectF plot(0, headH + 4, width() - 1, height() - headH - 5 - fm.height());
    if (plot.height() < 10) return;
    // Grid: the base line and two more; the scale's top written at the left.
    double top = 0;
    for (const auto &pt : points)
        top = std::max({top, pt.rxPerSecond, pt.txPerSecond});
    top = niceCeiling(top);
    p.setPen(QPen(Theme::borderGrey, 1));
    for (int i = 0; i <= 2; ++i) {
        const qreal y = plot.bottom() - plot.height() * i / 2.0;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    p.setPen(Theme::textGrey);
    p.drawText(QRectF(plot.left() + 2, plot.top(), plot.width(), fm.height()), Qt::AlignLeft | Qt::AlignTop,
               formatRate(top));
    p.drawText(QRectF(0, plot.bottom() + 1, width(), fm.height()), Qt::AlignLeft | Qt::AlignTop,
               trf_(QStringLiteral("throughput.span"),
                    {{QStringLiteral("n"), QString::number(ThroughputHistory::span.count())}}));
    p.drawText(QRectF(0, plot.bottom() + 1, width(), fm.height()), Qt::AlignRight | Qt::AlignTop,
               tr_(QStringLiteral("throughput.now")));
    if (points.size() < 2) {
        p.drawText(plot, Qt::AlignCenter, tr_(QStringLiteral("throughput.waiting")));
        return;
    }

    // The time axis ends at the newest reading, so the chart needs no clock
    // of its own to move.
    const qint64 end = points.last().atMs;
    const double spanMs = double(std::chrono::milliseconds(ThroughputHistory::span).count());
    QList<qint64> steps;
    for (int i = 1; i < points.size(); ++i)
        steps.append(points[i].atMs - points[i - 1].atMs);
    std::sort(steps.begin(), steps.end());
    const qint64 usual = steps.at(steps.size() / 2);
    auto at = [&](const ThroughputHistory::Point &pt, double value) {
        return QPointF(plot.right() - plot.width() * double(end - pt.atMs) / spanMs,
                       plot.bottom() - plot.height() * std::min(value / top, 1.0));
    };
    for (const auto &[colour, upload] : {std::pair{kDown, false}, std::pair{kUp, true}}) {
        QPainterPath line;
        for (int i = 0; i < points.size(); ++i) {
            const double v = upload ? points[i].txPerSecond : points[i].rxPerSecond;
            const bool gap = i > 0 && points[i].atMs - points[i - 1].atMs > kGapFactor * usual;
            if (i == 0 || gap)
                line.moveTo(at(points[i], v));
            else
                line.lineTo(at(points[i], v));
        }
        p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
    }
}
