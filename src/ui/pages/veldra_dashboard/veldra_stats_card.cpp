/*
 * Shows latency and session traffic in two tiles. The constructor builds them through tile(),
 * which hands the labels back for the card to keep, and render refills those labels on each call.
 * Captions are translated again every time, so a change of language shows at the next render.
 */
#include "pages/veldra_dashboard/veldra_stats_card.h"

#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "utils/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// label and value are output parameters: the labels made here are stored in the caller's pointers,
// while the returned tile owns them.
QWidget *tile(QWidget *parent, Icon icon, QLabel *&label, QLabel *&value) {
    auto *w = new QFrame(parent);
    w->setObjectName(QStringLiteral("veldraTile"));
    w->setStyleSheet(QStringLiteral("#veldraTile { background: %1; border-radius: 10px; }")
                         .arg(Theme::css(Theme::tileGrey)));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(Icons::label(icon, Theme::brand, 24, w));
    auto *col = new QVBoxLayout();
    col->setSpacing(2);
    label = new QLabel(w);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    value = new QLabel(w);
    Theme::setPointSize(value, 12, true);
    col->addWidget(label);
    col->addWidget(value);
    row->addLayout(col, 1);
    return w;
}
} // namespace

VeldraStatsCard::VeldraStatsCard(QWidget *parent) : QFrame(parent) {
    VeldraUi::styleCard(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    row->addWidget(tile(this, VeldraUi::speed, m_latencyLabel, m_latencyValue), 1);
    row->addWidget(tile(this, VeldraUi::swapVertical, m_sessionLabel, m_sessionValue), 2);
}

void VeldraStatsCard::render(const VeldraDashboardState &s) {
    m_latencyLabel->setText(tr_(QStringLiteral("veldra.dashboard.stats.latency")));
    // A latency left over from an earlier tunnel is not shown once disconnected; a measured 0
    // still reads "0 ms".
    m_latencyValue->setText(s._isConnected() && s._latencyMs
                                ? QString::number(*s._latencyMs) + QStringLiteral(" ms")
                                : QStringLiteral("-"));
    m_sessionLabel->setText(tr_(QStringLiteral("veldra.dashboard.stats.session_data")));
    // Counts are relative to the session's baseline: 3145728 received in total with a base of
    // 1048576 leaves 2097152, shown as "2.0 MB".
    m_sessionValue->setText(QStringLiteral("↓ ") + VeldraDashboardState::_formatBytes(s.sessionRx()) +
                            QStringLiteral("   ↑ ") + VeldraDashboardState::_formatBytes(s.sessionTx()));
}
