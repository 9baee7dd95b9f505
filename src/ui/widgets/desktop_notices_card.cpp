/*
 * Puts one switch row on a painted card and ties it to TunnelNotices: the stored setting is read
 * once when the card is built, and each click writes the new value back.
 */
#include "widgets/desktop_notices_card.h"

#include "system/tunnel_notices.h"
#include "utils/theme.h"
#include "widgets/settings_rows.h"
#include "widgets/toggle_switch.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr Icon kBell = static_cast<Icon>(0xF09A); // bell-outline
} // namespace

DesktopNoticesCard::DesktopNoticesCard(QWidget *parent)
    : QWidget(parent), m_switch(new ToggleSwitch(Theme::brand)) {
    setObjectName(QStringLiteral("DesktopNoticesCard"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(18, 12, 18, 12);
    m_switch->setObjectName(QStringLiteral("desktopNoticesSwitch"));
    // A change made elsewhere while the card exists does not move the switch, since nothing here
    // listens for one.
    m_switch->setChecked(TunnelNotices::enabled());
    v->addWidget(SettingsRows::switchRow(this, kBell, QStringLiteral("notices.setting_title"),
                                         QStringLiteral("notices.setting_subtitle"), m_switch));
    // User changes only: showing the state never writes it.
    connect(m_switch, &ToggleSwitch::clicked, this, [](bool on) { TunnelNotices::setEnabled(on); });
}

void DesktopNoticesCard::paintEvent(QPaintEvent *) {
    Theme::paintCard(this);
}
