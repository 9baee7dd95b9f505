/*
 * Builds a card with five metric tiles and fills them from an optional status. The constructor
 * creates the tiles once; render() changes their texts, and layoutMetrics() moves them between two
 * and three columns as the card is resized. The tiles are matched by position, so the table in the
 * constructor, the values in render() and the indexes in layoutMetrics() have to keep the same
 * order.
 */
#include "pages/quelta_dashboard/system_status_compact.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "utils/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kThreeColumns = 760;
const QString kNone = QStringLiteral("—");
} // namespace

SystemStatusCompact::SystemStatusCompact(QWidget *parent) : QFrame(parent) {
    VeldraUi::styleCard(this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 14, 18, 16);
    col->setSpacing(12);
    auto *head = new QHBoxLayout();
    head->addWidget(Icons::label(QueltaUi::chip, Theme::brand, 24, this));
    m_title = new QLabel(this);
    Theme::setPointSize(m_title, 13, true);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    head->addWidget(m_title, 1);
    m_badge = QueltaUi::pill(this);
    head->addWidget(m_badge);
    col->addLayout(head);

    m_grid = new QGridLayout();
    m_grid->setSpacing(10);
    col->addLayout(m_grid);
    col->addStretch(1);

    // A new metric also needs its value at the same place in render(), and layoutMetrics() expects
    // the wide tile at index 4.
    const std::pair<const char *, Icon> metrics[] = {
        {"quelta.dashboard.home.metric_load", VeldraUi::speed},
        {"quelta.dashboard.home.metric_uptime", QueltaUi::timer},
        {"quelta.dashboard.home.metric_ram", QueltaUi::memory},
        {"quelta.dashboard.home.metric_cpu", QueltaUi::thermometer},
        {"quelta.dashboard.home.metric_ip", VeldraUi::globe},
    };
    for (const auto &[key, icon] : metrics) {
        auto *tile = new QWidget(this);
        tile->setObjectName(QStringLiteral("metricTile"));
        tile->setAttribute(Qt::WA_StyledBackground);
        tile->setStyleSheet(QStringLiteral("#metricTile { background: %1; border-radius: 10px; }")
                                .arg(Theme::css(Theme::tileGrey)));
        auto *tv = new QVBoxLayout(tile);
        tv->setContentsMargins(12, 10, 12, 10);
        tv->setSpacing(4);
        auto *top = new QHBoxLayout();
        top->setSpacing(6);
        top->addWidget(Icons::label(icon, Theme::brand, 18, tile));
        auto *label = new QLabel(tile);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
        top->addWidget(label, 1);
        tv->addLayout(top);
        auto *value = new QLabel(kNone, tile);
        // The values come from the status record, so markup in them is shown as written.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Theme::setPointSize(value, 12, true);
        value->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
        tv->addWidget(value);
        m_metrics.append({QLatin1String(key), tile, label, value});
    }
    // m_columns is still 0 here, so this first call gets past the check for an unchanged count and
    // places the tiles.
    layoutMetrics();
    render(std::nullopt);
}

// Without a status the badge and the values show a dash; with one the badge says online, whatever
// its fields hold. The title and labels are translated here too, so a change of language shows at
// the next call.
void SystemStatusCompact::render(const std::optional<QueltaSystemStatus> &status) {
    m_title->setText(tr_(QStringLiteral("quelta.dashboard.home.title")));
    m_badge->setText(status ? tr_(QStringLiteral("quelta.dashboard.home.online_badge")) : kNone);
    QueltaUi::stylePill(m_badge, status ? VeldraUi::green : QueltaUi::grey);
    const QString values[] = {
        status ? status->systemLoad : kNone,  status ? status->uptime : kNone,
        status ? status->memoryUsage : kNone, status ? status->cpuTemp : kNone,
        status ? status->ip : kNone,
    };
    for (int i = 0; i < m_metrics.size(); ++i) {
        m_metrics[i].label->setText(tr_(m_metrics[i].key));
        m_metrics[i].value->setText(values[i]);
    }
}

QString SystemStatusCompact::badgeText() const {
    return m_badge->text();
}

// Returns an empty string for an unknown key, which differs from the dash of a metric without a
// value.
QString SystemStatusCompact::valueOf(const QString &labelKey) const {
    for (const Metric &m : m_metrics)
        if (m.key == labelKey) return m.value->text();
    return {};
}

// Does nothing until the column count changes, so it can run on every resize. With two columns the
// first four tiles fill rows 0 and 1; with three, tiles 0 to 2 fill row 0 and tile 3 starts row 1.
void SystemStatusCompact::layoutMetrics() {
    const int columns = width() >= kThreeColumns ? 3 : 2;
    if (columns == m_columns) return;
    m_columns = columns;
    for (const Metric &m : m_metrics)
        m_grid->removeWidget(m.tile);
    // The first four fill the rows; the public address spans a whole row.
    for (int i = 0; i < 4; ++i)
        m_grid->addWidget(m_metrics[i].tile, i / columns, i % columns);
    // Tile 3 sits in row 3 / columns, so the wide tile goes one below it: 3 / 2 + 1 and 3 / 3 + 1
    // both give row 2.
    m_grid->addWidget(m_metrics[4].tile, (3 / columns) + 1, 0, 1, columns);
    // Going from three columns to two has to set the third stretch back to 0, or the empty column
    // would still take a share of the width.
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
}

void SystemStatusCompact::resizeEvent(QResizeEvent *e) {
    QFrame::resizeEvent(e);
    layoutMetrics();
}
