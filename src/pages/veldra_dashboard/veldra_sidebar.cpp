/*
 * Builds one icon button per table row and restyles the buttons whenever the shown section
 * changes. A click only emits selected(); the highlight moves when render() or setCurrent() is
 * called with the new section. Icons, tooltips and style sheets are set there rather than in the
 * constructor, so the buttons stay bare until the first such call.
 */
#include "pages/veldra_dashboard/veldra_sidebar.h"

#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_ui.h"
#include "utils/theme.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace {
struct Entry {
    VeldraSection section;
    Icon icon;
    const char *tooltipKey;
};
// setCurrent() looks up the tooltip of button i in row i, so m_buttons must keep exactly this
// order and length.
const Entry kEntries[] = {
    {VeldraSection::home, VeldraUi::home, "veldra.dashboard.sidebar.home"},
    {VeldraSection::userData, VeldraUi::person, "veldra.dashboard.sidebar.user_data"},
    {VeldraSection::settings, VeldraUi::settings, "veldra.dashboard.sidebar.settings"},
};
} // namespace

VeldraSidebar::VeldraSidebar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("veldraSidebar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#veldraSidebar { background: %1; }").arg(Theme::css(VeldraUi::sidebar)));
    setFixedWidth(72);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(12, 16, 12, 16);
    col->setSpacing(12);
    for (const Entry &e : kEntries) {
        auto *b = new QToolButton(this);
        b->setFixedSize(48, 48);
        b->setIconSize(QSize(26, 26));
        b->setCursor(Qt::PointingHandCursor);
        b->setProperty("veldraIcon", static_cast<uint>(e.icon));
        const VeldraSection section = e.section;
        connect(b, &QToolButton::clicked, this, [this, section] { emit selected(section); });
        col->addWidget(b, 0, Qt::AlignHCenter);
        m_buttons.append({e.section, b});
    }
    col->addStretch(1);
}

QToolButton *VeldraSidebar::button(VeldraSection section) const {
    for (const auto &[s, b] : m_buttons)
        if (s == section) return b;
    // Reached for a section that has no row in the table, so callers must allow for null.
    return nullptr;
}

void VeldraSidebar::render(const VeldraDashboardState &s) {
    setCurrent(s._section);
}

void VeldraSidebar::setCurrent(VeldraSection current) {
    for (int i = 0; i < m_buttons.size(); ++i) {
        const auto &[section, b] = m_buttons[i];
        const bool active = section == current;
        const Icon icon = static_cast<Icon>(b->property("veldraIcon").toUInt());
        // The property holds 1 for inactive and 2 for active. Unset it reads as 0, which matches
        // neither, so the first call sets the icon; later calls rebuild it only when the state
        // flips.
        if (b->property("veldraActive").toInt() != int(active) + 1) {
            b->setProperty("veldraActive", int(active) + 1);
            b->setIcon(Icons::icon(icon, active ? QColor(Qt::white) : QColor(0x9C, 0xA3, 0xAF), 26));
        }
        // Translated again on every call, so a language change shows without rebuilding the
        // buttons.
        b->setToolTip(tr_(QString::fromLatin1(kEntries[i].tooltipKey)));
        VeldraUi::setSheet(
            b, active ? QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; }")
                            .arg(Theme::css(Theme::brand))
                      : QStringLiteral("QToolButton { background: transparent; border: none; border-radius: "
                                       "12px; } QToolButton:focus { border: 2px solid %1; }")
                            .arg(Theme::css(Theme::brand)));
    }
}
