/*
 * Builds a red-tinted panel with a title, a text and two buttons, then keeps it current from two
 * separate sources. render() takes the caller's flags and sets only visibility and button state.
 * retext() sets only the wording, which depends on whether CaptivePortalWatch is paused, and it
 * runs on a language change or the watch's signal, even while the panel is hidden. The buttons do
 * no work themselves: their clicks leave as signals, and the owner reports progress back through
 * render().
 */
#include "widgets/protection_block_notice.h"

#include "i18n/i18n.h"
#include "tunnel/captive_portal_watch.h"
#include "utils/button_style.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/busy_button.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
const QColor kInk{0x9A, 0x1B, 0x12};
const QColor kTint{0xFE, 0xF3, 0xF2};
} // namespace

ProtectionBlockNotice::ProtectionBlockNotice(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("protectionBlockNotice"));
    // The rule is tied to the object name set above, so the two must match. Without the selector
    // the background and border would also cascade to the labels, which are frames too.
    setStyleSheet(QStringLiteral(
                      "#protectionBlockNotice { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(Theme::css(kTint), Theme::css(Theme::danger)));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(8);

    auto *head = new QHBoxLayout();
    head->setSpacing(8);
    // Top alignment keeps the lock beside the first line when the title wraps.
    head->addWidget(Icons::label(Icon::lock, Theme::danger, 20, this), 0, Qt::AlignTop);
    m_title = new QLabel(this);
    m_title->setWordWrap(true);
    Theme::setPointSize(m_title, 10.5, true);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(kInk)));
    head->addWidget(m_title, 1);
    col->addLayout(head);

    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(kInk)));
    col->addWidget(m_text);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_reconnect = new BusyButton(this);
    m_reconnect->setObjectName(QStringLiteral("protectionReconnect"));
    m_reconnect->bindLabel(QStringLiteral("vpn_errors.blocked_reconnect"));
    withFilledFocusRing(ButtonStyle::filled(Theme::danger)).apply(m_reconnect);
    m_reconnect->setSpinnerColour(Qt::white);
    m_reconnect->setCursor(Qt::PointingHandCursor);
    connect(m_reconnect, &QPushButton::clicked, this, &ProtectionBlockNotice::reconnectPressed);
    buttons->addWidget(m_reconnect);
    m_turnOff = new BusyButton(this);
    m_turnOff->setObjectName(QStringLiteral("protectionTurnOff"));
    m_turnOff->bindLabel(QStringLiteral("vpn_errors.blocked_turn_off"));
    withOutlineFocusRing(ButtonStyle::outlined(Theme::danger)).apply(m_turnOff);
    m_turnOff->setSpinnerColour(Theme::danger);
    m_turnOff->setCursor(Qt::PointingHandCursor);
    connect(m_turnOff, &QPushButton::clicked, this, &ProtectionBlockNotice::turnOffPressed);
    buttons->addWidget(m_turnOff);
    buttons->addStretch(1);
    col->addLayout(buttons);
    // Stays hidden until the first render() call says that traffic is blocked.
    setVisible(false);
    // While a sign-in page's pause lets traffic out, "everything is blocked"
    // would contradict the banner above: the notice says what holds instead.
    I18nBind::onLanguageChange(this, [this] { retext(); });
    // The notice is the receiver, so the connection ends with it and the shared watch does not
    // call a deleted widget.
    connect(&CaptivePortalWatch::instance(), &CaptivePortalWatch::changed, this,
            &ProtectionBlockNotice::retext);
}

void ProtectionBlockNotice::retext() {
    // Read afresh on each call, so there is no stored copy to go stale; every state other than
    // Paused gets the blocked wording.
    const bool paused = CaptivePortalWatch::instance().state() == CaptivePortalWatch::State::Paused;
    m_title->setText(tr_(paused ? QStringLiteral("protection.paused_notice_title")
                                : QStringLiteral("vpn_errors.blocked_title")));
    m_text->setText(tr_(paused ? QStringLiteral("protection.paused_notice_text")
                               : QStringLiteral("vpn_errors.blocked_text")));
}

void ProtectionBlockNotice::render(bool blocking, bool reconnecting, bool turningOff) {
    setVisible(blocking);
    m_reconnect->setBusy(reconnecting);
    m_turnOff->setBusy(turningOff);
    // Each button is made unavailable by the other one's flag: with reconnecting true and
    // turningOff false, the first is busy and the second cannot be pressed.
    m_reconnect->setAvailable(!turningOff);
    m_turnOff->setAvailable(!reconnecting);
}
