/*
 * Turns a list of entries into a column of icon buttons, whose positions serve as the index in
 * both directions: a click emits it, and renderSelected() takes it. A click changes no highlight
 * by itself. The constructor sets sizes and texts but no icons, so the column stays without glyphs
 * until renderSelected() is first called.
 */
#include "dashboard/dashboard_sidebar.h"

#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "utils/theme.h"

#include <QEvent>
#include <QToolButton>
#include <QVBoxLayout>

DashboardSidebar::DashboardSidebar(const QList<Entry> &entries, int width, QWidget *parent)
    : QWidget(parent), m_entries(entries) {
    setObjectName(QStringLiteral("veldraSidebar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#veldraSidebar { background: %1; }").arg(Theme::css(VeldraUi::sidebar)));
    setFixedWidth(width);
    // Buttons are at most 48 pixels and keep at least 8 free on either side: a width of 72 gives
    // buttons of 48 with margins of 12, a width of 56 gives 40 with margins of 8.
    const int side = std::min(48, width - 16);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins((width - side) / 2, 16, (width - side) / 2, 16);
    col->setSpacing(12);
    for (int i = 0; i < entries.size(); ++i) {
        auto *b = new QToolButton(this);
        b->setFixedSize(side, side);
        b->setIconSize(QSize(side / 2 + 2, side / 2 + 2));
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QToolButton::clicked, this, [this, i] { emit selectedIndex(i); });
        col->addWidget(b, 0, Qt::AlignHCenter);
        m_buttons.append(b);
    }
    col->addStretch(1);
    retranslate();
}

void DashboardSidebar::renderSelected(int index) {
    for (int i = 0; i < m_buttons.size(); ++i) {
        QToolButton *b = m_buttons[i];
        const bool active = i == index;
        const int px = b->iconSize().width();
        // The property holds 1 for inactive and 2 for active; an unset one reads as 0 and matches
        // neither, so the first call draws every icon and later calls redraw those whose state
        // changed.
        if (b->property("veldraActive").toInt() != int(active) + 1) {
            b->setProperty("veldraActive", int(active) + 1);
            b->setIcon(
                Icons::icon(m_entries[i].icon, active ? QColor(Qt::white) : QColor(0x9C, 0xA3, 0xAF), px));
        }
        VeldraUi::setSheet(
            b, active ? QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; }")
                            .arg(Theme::css(Theme::brand))
                      : QStringLiteral("QToolButton { background: transparent; border: none; border-radius: "
                                       "12px; } QToolButton:focus { border: 2px solid %1; }")
                            .arg(Theme::css(Theme::brand)));
    }
    retranslate();
}

void DashboardSidebar::retranslate() {
    for (int i = 0; i < m_buttons.size(); ++i) {
        const QString title = tr_(m_entries[i].tooltipKey);
        m_buttons[i]->setToolTip(title);
        m_buttons[i]->setAccessibleName(title);
    }
}

void DashboardSidebar::changeEvent(QEvent *e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(e);
}
