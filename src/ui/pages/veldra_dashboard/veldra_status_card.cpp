/*
 * Draws the connection card: shield, title, badges, address and server lines, reconnection notice
 * and buttons. The constructor builds the widgets once, and render then maps the dashboard state
 * onto them, with connected as the main switch between two looks. Blocking without a tunnel is a
 * third case that changes the badge text and blanks the address and server. Between renders the
 * card remembers the last look in m_look, to avoid redrawing glyphs. Presses on the main and
 * refresh buttons go out as signals, and their busy look follows from the state at the next
 * render.
 */
#include "pages/veldra_dashboard/veldra_status_card.h"

#include "dashboard/protection_check_dialog.h"
#include "dashboard/veldra_ui.h"
#include "i18n/i18n.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Returns bare declarations without a selector, so the result can be set directly on a label or
// wrapped in a rule, as render does for the status frame. One colour gives all three parts: alpha
// 0.12 for the fill, full strength for the text, 0.4 for the border.
QString badgeCss(const QColor &c) {
    return QStringLiteral(
               "background: %1; color: %2; border: 1px solid %3; border-radius: 10px; padding: 3px 8px;"
               "font-weight: 600;")
        .arg(Theme::css(Theme::withAlpha(c, 0.12)), Theme::css(c), Theme::css(Theme::withAlpha(c, 0.4)));
}

// Builds a row of icon, caption and value. The two labels come back through the references;
// rowOut, when not null, receives the layout so the caller can add to it.
QWidget *infoLine(QWidget *parent, Icon icon, QLabel *&label, QLabel *&value,
                  QHBoxLayout **rowOut = nullptr) {
    auto *w = new QWidget(parent);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(Icons::label(icon, Theme::textGrey, 18, w));
    label = new QLabel(w);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    row->addWidget(label);
    value = new QLabel(w);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setPointSize(value, 10.5, true);
    row->addWidget(value);
    row->addStretch(1);
    if (rowOut) *rowOut = row;
    return w;
}
} // namespace

VeldraStatusCard::VeldraStatusCard(QWidget *parent) : QFrame(parent) {
    VeldraUi::styleCard(this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(18, 16, 18, 16);
    col->setSpacing(12);

    auto *head = new QHBoxLayout();
    head->setSpacing(12);
    m_shield = new QLabel(this);
    head->addWidget(m_shield, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    m_title = new QLabel(this);
    Theme::setPointSize(m_title, 15, true);
    m_subtitle = new QLabel(this);
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    head->addLayout(titles, 1);
    m_flag = new QLabel(this);
    head->addWidget(m_flag, 0, Qt::AlignVCenter);
    col->addLayout(head);

    auto *badges = new QHBoxLayout();
    badges->setSpacing(8);
    m_statusFrame = new QFrame(this);
    // The #veldraBadge rule in render finds the frame by this name; without it the badge would
    // lose its border and fill.
    m_statusFrame->setObjectName(QStringLiteral("veldraBadge"));
    auto *sb = new QHBoxLayout(m_statusFrame);
    sb->setContentsMargins(8, 3, 10, 3);
    sb->setSpacing(4);
    m_statusIcon = new QLabel(m_statusFrame);
    m_statusBadge = new QLabel(m_statusFrame);
    sb->addWidget(m_statusIcon);
    sb->addWidget(m_statusBadge);
    m_protoBadge = new QLabel(this);
    m_protoBadge->setStyleSheet(badgeCss(Theme::brand));
    badges->addWidget(m_statusFrame);
    badges->addWidget(m_protoBadge);
    badges->addStretch(1);
    col->addLayout(badges);

    QHBoxLayout *ipRow = nullptr;
    col->addWidget(infoLine(this, VeldraUi::globe, m_ipLabel, m_ipValue, &ipRow));
    m_ipSpinner = new Spinner(14, Theme::brand, this);
    // The row holds the icon at 0, caption at 1, value at 2 and stretch at 3; inserting at 3 puts
    // the spinner right after the value. Appending would push it past the stretch to the far edge.
    ipRow->insertWidget(3, m_ipSpinner);
    col->addWidget(infoLine(this, VeldraUi::server, m_serverLabel, m_serverValue));

    m_reconnectRow = new QWidget(this);
    auto *rr = new QHBoxLayout(m_reconnectRow);
    rr->setContentsMargins(0, 0, 0, 0);
    rr->addWidget(new Spinner(14, Theme::brand, m_reconnectRow));
    m_reconnectText = new QLabel(m_reconnectRow);
    m_reconnectText->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::brand)));
    rr->addWidget(m_reconnectText, 1);
    col->addWidget(m_reconnectRow);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_main = new BusyButton(this);
    m_main->setMinimumHeight(44);
    connect(m_main, &QPushButton::clicked, this, &VeldraStatusCard::mainPressed);
    buttons->addWidget(m_main, 1);
    m_refresh = new BusyButton(this);
    m_refresh->setFixedSize(44, 44);
    m_refresh->setGlyph(Icon::refresh, Theme::brand, 20);
    m_refresh->setSpinnerColour(Theme::brand);
    I18nBind::toolTipAndName(m_refresh, QStringLiteral("common.refresh"));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::borderGrey)).apply(m_refresh);
    connect(m_refresh, &QPushButton::clicked, this, &VeldraStatusCard::refreshPressed);
    buttons->addWidget(m_refresh);
    col->addLayout(buttons);
    m_check = makeProtectionCheckButton(this);
    col->addWidget(m_check);
}

void VeldraStatusCard::render(const VeldraDashboardState &s) {
    const bool connected = s._isConnected();
    // Glyphs are drawn only when the state they show changes.
    const QString look = QString::number(connected) + s._country.value_or(QString());
    // look joins the connected flag and the country code: "1de" while connected to de, "0de" once
    // disconnected. It starts with a digit in both cases, so the first render differs from a still
    // empty m_look and draws the glyphs.
    const bool lookChanged = look != m_look;
    m_look = look;
    if (lookChanged)
        m_shield->setPixmap(Icons::pixmap(connected ? VeldraUi::shield : VeldraUi::shieldOutline,
                                          connected ? VeldraUi::green : Theme::textGrey, 40));
    m_title->setText(tr_(connected ? QStringLiteral("veldra.dashboard.home.vpn_connected")
                                   : QStringLiteral("veldra.dashboard.home.vpn_disconnected")));
    if (connected) {
        // The name comes from the country list, so until that list holds the stored code the line
        // shows "-".
        const auto selected = s._selectedCountry();
        m_subtitle->setText(
            trf_(QStringLiteral("veldra.dashboard.home.country_line"),
                 {{QStringLiteral("country"), selected ? selected->name : QStringLiteral("-")}}));
        if (lookChanged) m_flag->setPixmap(VeldraUi::flag(s._country.value_or(QString()), 22));
    } else {
        m_subtitle->setText(tr_(QStringLiteral("veldra.dashboard.home.pick_country_hint")));
    }
    // The flag label keeps its last picture while hidden. Connecting changes the look, so the flag
    // is set again before it is seen.
    m_flag->setVisible(connected);

    const QColor badgeColour = connected ? VeldraUi::green : VeldraUi::red;
    // The selector keeps the border and padding on the frame alone; the icon and text labels
    // inside would otherwise take them too.
    VeldraUi::setSheet(m_statusFrame,
                       QStringLiteral("#veldraBadge {") + badgeCss(badgeColour) + QStringLiteral("}"));
    if (lookChanged)
        m_statusIcon->setPixmap(
            Icons::pixmap(connected ? Icon::checkCircle : VeldraUi::alertCircle, badgeColour, 16));
    VeldraUi::setSheet(m_statusBadge,
                       QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(badgeColour)));
    // Under the kill switch nothing leaves unprotected: the badge says what does happen.
    m_statusBadge->setText(tr_(connected     ? QStringLiteral("veldra.dashboard.home.badge_protected")
                               : s._blocking ? QStringLiteral("vpn_errors.blocked_badge")
                                             : QStringLiteral("veldra.dashboard.home.badge_unprotected")));
    m_protoBadge->setText(tr_(QStringLiteral("veldra.dashboard.home.proto_badge")));

    // While the kill switch holds without a tunnel nothing reaches the address
    // echo, so the last address seen (the exit's) is no longer the user's; and
    // the server line belongs to a tunnel that is not up.
    const bool blockedWithoutTunnel = s._blocking && !connected;
    m_ipLabel->setText(tr_(QStringLiteral("veldra.dashboard.home.public_ip")));
    m_ipValue->setText(blockedWithoutTunnel ? QStringLiteral("-")
                                            : s._publicIp.value_or(QStringLiteral("-")));
    // The spinner takes the value's place while the address is loading.
    m_ipValue->setVisible(!s._publicIpLoading);
    m_ipSpinner->setVisible(s._publicIpLoading);

    m_serverLabel->setText(tr_(QStringLiteral("veldra.dashboard.home.server")));
    QString server = QStringLiteral("-");
    if (!blockedWithoutTunnel) {
        server = s._serverIp.value_or(server);
        // The port is joined to the host with a colon: 443 adds ":443".
        if (s._serverPort) server += QLatin1Char(':') + QString::number(*s._serverPort);
    }
    m_serverValue->setText(server);

    m_reconnectRow->setVisible(s._autoReconnecting);
    m_check->setVisible(connected);
    m_reconnectText->setText(tr_(QStringLiteral("veldra.dashboard.auto_reconnect.banner")));

    m_main->setLabel(tr_(connected ? QStringLiteral("veldra.dashboard.home.btn_disconnect")
                                   : QStringLiteral("veldra.dashboard.home.btn_connect_random")));
    // Either flag is enough, so the button shows busy during a connect as well as a disconnect.
    m_main->setBusy(s._changingConnection || s._disconnectingNow);
    // The lambda runs on the spot to recolour a filled style: pale grey with dark text while
    // connected, against the brand colour when the button offers to connect.
    const ButtonStyle style = connected ? withOutlineFocusRing([] {
        ButtonStyle b = ButtonStyle::filled(QColor(0xF3, 0xF4, 0xF6));
        b.foreground = QColor(0x1F, 0x29, 0x37);
        return b;
    }())
                                        : withFilledFocusRing(ButtonStyle::filled(Theme::brand));
    VeldraUi::setSheet(m_main, style.styleSheet());
    // The spinner has to stand out from the fill: brand on pale grey, white on brand.
    m_main->setSpinnerColour(connected ? Theme::brand : QColor(Qt::white));
    // Uses the same flag as the address spinner, so both start and stop together.
    m_refresh->setBusy(s._publicIpLoading);
}
