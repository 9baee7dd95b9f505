/*
 * Shows the settings page as a stack of two pages, a loader and the content, and ties its switches
 * to a QueltaSettingsFlows object it owns. A click starts a flow; the flow changes its state and
 * emits changed(); render() then copies that state into the switches and the header's pills. The
 * constructor must build the content before it connects the switches, and create the flows before
 * the first render(). Resizing only moves the pills between the header's two lines.
 */
#include "pages/quelta_dashboard/quelta_settings_section.h"

#include "i18n/i18n.h"
#include "pages/quelta_dashboard/quelta_settings_flows.h"
#include "pages/quelta_dashboard/quelta_ui.h"
#include "quelta/quelta_watchdog_service.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_logs_card.h"
#include "widgets/app_version_card.h"
#include "widgets/desktop_notices_card.h"
#include "widgets/settings_rows.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"
#include "widgets/toggle_switch.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// Below this width the header's pills go on a second line.
constexpr int kSettingsNarrowHeader = 520;

// The parent owns the switch; the object name lets it be found in the widget tree.
ToggleSwitch *makeSwitch(QWidget *parent, const char *name) {
    auto *s = new ToggleSwitch(Theme::brand, parent);
    s->setObjectName(QLatin1String(name));
    return s;
}

// A card with a bold title and a grey subtitle; rows go into the returned layout.
QVBoxLayout *sectionCard(QWidget *parent, QVBoxLayout *into, const QString &titleKey,
                         const QString &subtitleKey) {
    // The card belongs to `parent`, while `into` decides where it stands. The returned layout is
    // the card's own, so rows added later come below the subtitle.
    auto *card = VeldraUi::card(parent);
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(18, 14, 18, 14);
    v->setSpacing(8);
    auto *title = new QLabel(card);
    Theme::setPointSize(title, 12, true);
    I18nBind::text(title, titleKey);
    auto *subtitle = new QLabel(card);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(subtitle, subtitleKey);
    v->addWidget(title);
    v->addWidget(subtitle);
    into->addWidget(card);
    return v;
}

// A row whose value the server fixes: title, subtitle, the value and a lock.
QWidget *lockedRow(QWidget *parent, Icon icon, const QString &titleKey, const QString &subtitleKey,
                   const QString &value) {
    auto *row = new QWidget(parent);
    // The row's layout comes back from textRow(), so the value and the lock are appended after the
    // texts.
    QHBoxLayout *h = SettingsRows::textRow(row, icon, titleKey, subtitleKey);
    auto *v = new QLabel(value, row);
    v->setObjectName(QStringLiteral("lockedValue"));
    Theme::setPointSize(v, 11, true);
    v->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    h->addWidget(v, 0, Qt::AlignVCenter);
    h->addWidget(Icons::label(Icon::lockOutline, Theme::textGrey, 18, row), 0, Qt::AlignVCenter);
    return row;
}
} // namespace

QueltaSettingsSection::QueltaSettingsSection(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("queltaSettingsSection"));
    // The order of the two addWidget calls below is fixed: render() and loaderShown() take index 0
    // for the loader and 1 for the content.
    m_pages = new QStackedLayout(this);
    // While loading: a spinner centred in an area 60 % of the window's height.
    auto *loaderBox = new QWidget(this);
    auto *lb = new QVBoxLayout(loaderBox);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no parent window yet, window() returns this widget, whose height means nothing at this
    // point. The screen's available height stands in, or 700 without a screen. A 900 px window
    // gives a loader of 540 px, the last fallback 420 px.
    const int windowHeight =
        window() && window() != this ? window()->height() : (screen ? screen->availableSize().height() : 700);
    loaderBox->setMinimumHeight(int(windowHeight * 0.6));
    lb->addWidget(new Spinner(32, Theme::brand, loaderBox), 0, Qt::AlignCenter);
    m_pages->addWidget(loaderBox);
    // Creates the switches and pills that the connections and render() below use through member
    // pointers.
    m_pages->addWidget(buildContent());

    // The callback is called from coroutines that resume later, so it holds a guarded pointer and
    // shows nothing once the section is gone.
    QPointer<QueltaSettingsSection> self(this);
    m_flows = new QueltaSettingsFlows(
        [self](const QString &text) {
            if (self) Toast::show(self, text);
        },
        this);
    // The flows have already begun to load in their constructor, so a change made before this line
    // is not heard here; the render() at the end of this constructor picks it up.
    connect(m_flows, &QueltaSettingsFlows::changed, this, &QueltaSettingsSection::render);
    // User changes only (`clicked`), so rendering the state never loops back.
    connect(m_vpn, &ToggleSwitch::clicked, this, [this](bool v) { m_flows->launch(m_flows->_toggleVpn(v)); });
    // `v` is the switch's value after the click. launch() takes the task, so an exception that
    // leaves the flow is logged.
    connect(m_autoUpdates, &ToggleSwitch::clicked, this,
            [this](bool v) { m_flows->launch(m_flows->_toggleAutoUpdates(v)); });
    connect(m_nightly, &ToggleSwitch::clicked, this,
            [this](bool v) { m_flows->launch(m_flows->_toggleNightlyReboot(v)); });
    connect(m_diagnostics, &ToggleSwitch::clicked, this,
            [this](bool v) { m_flows->launch(m_flows->_toggleSendDiagnostics(v)); });
    // Draws the state as it stands now: the loader, unless the settings are already there.
    render();
}

bool QueltaSettingsSection::loaderShown() const {
    return m_pages->currentIndex() == 0;
}

// Lays the header over two columns of equal width. Each builder adds its card to the column it is
// given, so the order of the calls is the order on screen.
QWidget *QueltaSettingsSection::buildContent() {
    auto *content = new QWidget(this);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    col->addWidget(buildHeader(content));

    auto *columns = new QHBoxLayout();
    columns->setSpacing(14);
    auto *left = new QVBoxLayout();
    left->setSpacing(14);
    auto *right = new QVBoxLayout();
    right->setSpacing(14);

    buildQuickAccess(content, left);
    buildSplitNote(content, left);
    // Takes up the spare height, so the cards of the shorter column stay at the top instead of
    // being spread out.
    left->addStretch(1);

    buildSystemCard(content, right);
    // These three cards are only placed here; they are not connected to the flows.
    right->addWidget(new DesktopNoticesCard(content));
    right->addWidget(new AppVersionCard(content));
    right->addWidget(new AppLogsCard(false, content));
    right->addStretch(1);

    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    col->addLayout(columns);
    col->addStretch(1);
    return content;
}

// Icon, title, subtitle, and the two pills.
QWidget *QueltaSettingsSection::buildHeader(QWidget *content) {
    // resizeEvent() depends on this structure: the header's layout is a QVBoxLayout, its first
    // item is the `top` row, and the pills' widget is a direct child of the header. A change here
    // needs the same change there.
    auto *header = VeldraUi::card(content);
    auto *hv = new QVBoxLayout(header);
    hv->setContentsMargins(18, 14, 18, 14);
    hv->setSpacing(10);
    auto *top = new QHBoxLayout();
    top->setSpacing(12);
    auto *icon = QueltaUi::iconTile(VeldraUi::settings, header);
    top->addWidget(icon);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = new QLabel(header);
    Theme::setPointSize(title, 14, true);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::ink)));
    I18nBind::text(title, QStringLiteral("quelta.settings.header.title"));
    auto *subtitle = new QLabel(header);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(subtitle, QStringLiteral("quelta.settings.header.subtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The stretch gives the spare width to the texts and pushes the pills to the right edge.
    top->addLayout(texts, 1);
    // Both pills sit in one widget, so they move between the lines together.
    m_pills = new QWidget(header);
    auto *pills = new QHBoxLayout(m_pills);
    pills->setContentsMargins(0, 0, 0, 0);
    pills->setSpacing(8);
    // The pills get their text and colour in render(), since both depend on the state.
    m_vpnPill = QueltaUi::pill(m_pills);
    m_splitPill = QueltaUi::pill(m_pills);
    pills->addWidget(m_vpnPill);
    pills->addWidget(m_splitPill);
    top->addWidget(m_pills);
    hv->addLayout(top);
    return header;
}

// The VPN switch, and the protocol and port that cannot change.
void QueltaSettingsSection::buildQuickAccess(QWidget *content, QVBoxLayout *column) {
    auto *quick = sectionCard(content, column, QStringLiteral("quelta.settings.quick_access.section_title"),
                              QStringLiteral("quelta.settings.quick_access.section_subtitle"));
    // Kept in a member because the constructor connects it and render() sets its value.
    m_vpn = makeSwitch(content, "vpnSwitch");
    quick->addWidget(SettingsRows::switchRow(
        content, VeldraUi::shield, QStringLiteral("quelta.settings.quick_access.vpn_title"),
        QStringLiteral("quelta.settings.quick_access.vpn_subtitle"), m_vpn));
    quick->addWidget(SettingsRows::divider(content));
    // The values in the two locked rows are literal text set once; loading the settings does not
    // change them.
    quick->addWidget(lockedRow(
        content, QueltaUi::lan, QStringLiteral("quelta.settings.quick_access.protocol_title"),
        QStringLiteral("quelta.settings.quick_access.protocol_subtitle"), QStringLiteral("WireGuard")));
    quick->addWidget(SettingsRows::divider(content));
    quick->addWidget(
        lockedRow(content, VeldraUi::server, QStringLiteral("quelta.settings.quick_access.port_title"),
                  QStringLiteral("quelta.settings.quick_access.port_subtitle"), QStringLiteral("51820")));
}

// Split tunnelling: a note that only the phone offers it.
void QueltaSettingsSection::buildSplitNote(QWidget *content, QVBoxLayout *column) {
    auto *split = sectionCard(content, column, QStringLiteral("quelta.settings.split.section_title"),
                              QStringLiteral("quelta.settings.split.section_subtitle"));
    // Only a label: this card has no switch, and the number of allowed apps appears in the
    // header's pill instead.
    auto *note = new QLabel(content);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 8px 10px;")
                            .arg(Theme::css(Theme::ink), Theme::css(Theme::tileGrey)));
    I18nBind::text(note, QStringLiteral("quelta.settings.split.android_only"));
    split->addWidget(note);
}

// Automatic updates, the nightly restart and diagnostics.
void QueltaSettingsSection::buildSystemCard(QWidget *content, QVBoxLayout *column) {
    auto *system = sectionCard(content, column, QStringLiteral("quelta.settings.sistema.section_title"),
                               QStringLiteral("quelta.settings.sistema.section_subtitle"));
    // The three switches are independent values but share one busy flag, so render() disables them
    // together while any one of them is being saved.
    m_autoUpdates = makeSwitch(content, "autoUpdatesSwitch");
    m_nightly = makeSwitch(content, "nightlyRebootSwitch");
    m_diagnostics = makeSwitch(content, "diagnosticsSwitch");
    system->addWidget(SettingsRows::switchRow(
        content, VeldraUi::renew, QStringLiteral("quelta.settings.sistema.auto_updates_title"),
        QStringLiteral("quelta.settings.sistema.auto_updates_subtitle"), m_autoUpdates));
    system->addWidget(SettingsRows::divider(content));
    system->addWidget(SettingsRows::switchRow(
        content, QueltaUi::timer, QStringLiteral("quelta.settings.sistema.nightly_reboot_title"),
        QStringLiteral("quelta.settings.sistema.nightly_reboot_subtitle"), m_nightly));
    system->addWidget(SettingsRows::divider(content));
    system->addWidget(SettingsRows::switchRow(
        content, VeldraUi::chart, QStringLiteral("quelta.settings.sistema.diagnostics_title"),
        QStringLiteral("quelta.settings.sistema.diagnostics_subtitle"), m_diagnostics));
}

// Writes the whole state each time rather than only what changed, so a refused change needs no
// handling of its own: the flow puts the old value back, and the switch follows on the next
// changed().
void QueltaSettingsSection::render() {
    const QueltaSettingsFlows &s = *m_flows;
    m_pages->setCurrentIndex(s._loading ? 0 : 1);
    m_vpn->setChecked(s._vpnEnabled);
    // The VPN switch has its own busy flag and stays usable while a system setting is being saved.
    m_vpn->setEnabled(!s._vpnBusy);
    m_autoUpdates->setChecked(s._autoUpdates);
    m_nightly->setChecked(s._nightlyReboot);
    m_diagnostics->setChecked(s._sendDiagnostics);
    for (ToggleSwitch *sw : {m_autoUpdates, m_nightly, m_diagnostics})
        sw->setEnabled(!s._systemBusy);

    // The watchdog's state as it is at this rebuild (not followed live).
    const QueltaWatchdogState wd = QueltaWatchdogService::state();
    // The setting comes first and the watchdog only refines it: enabled with a `recovering`
    // watchdog reads as reconnecting, enabled with any state but the two below reads as on, and
    // disabled reads as off whatever the watchdog says.
    if (s._vpnEnabled) {
        const bool reconnecting =
            wd == QueltaWatchdogState::recovering || wd == QueltaWatchdogState::checkingWithoutTunnel;
        m_vpnPill->setText(tr_(reconnecting ? QStringLiteral("quelta.settings.header.vpn_reconnecting")
                                            : QStringLiteral("quelta.settings.header.vpn_on")));
        QueltaUi::stylePill(m_vpnPill, Theme::brand);
    } else {
        m_vpnPill->setText(tr_(QStringLiteral("quelta.settings.header.vpn_off")));
        QueltaUi::stylePill(m_vpnPill, QueltaUi::grey);
    }
    // An empty list means the full tunnel. With three apps, the size 3 goes in twice: as the
    // number for the plural form and as the text for the "count" placeholder.
    m_splitPill->setText(s._allowedApps.isEmpty()
                             ? tr_(QStringLiteral("quelta.settings.header.pill_full_tunnel"))
                             : trp_(QStringLiteral("quelta.settings.header.pill_apps"), s._allowedApps.size(),
                                    {{QStringLiteral("count"), QString::number(s._allowedApps.size())}}));
    QueltaUi::stylePill(m_splitPill, Theme::brand);
}

void QueltaSettingsSection::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    auto *header = m_pills->parentWidget();
    // The casts are unchecked and rely on the layouts made in buildHeader().
    auto *hv = static_cast<QVBoxLayout *>(header->layout());
    auto *top = static_cast<QHBoxLayout *>(hv->itemAt(0)->layout());
    // 519 px counts as narrow, 520 px does not.
    const bool narrow = width() < kSettingsNarrowHeader;
    // The pills' present place is read from the layout itself, so they move only when the limit is
    // crossed and other resizes leave the layouts alone.
    const bool inTop = top->indexOf(m_pills) >= 0;
    if (narrow && inTop) {
        // Taken out of one layout before joining the other. The widget's parent stays the header
        // throughout, which keeps the parentWidget() lookup above valid.
        top->removeWidget(m_pills);
        hv->addWidget(m_pills, 0, Qt::AlignLeft);
    } else if (!narrow && !inTop) {
        // The way back: the pills are appended last in the top row, where buildHeader() first put
        // them.
        hv->removeWidget(m_pills);
        top->addWidget(m_pills);
    }
}

void QueltaSettingsSection::changeEvent(QEvent *e) {
    // The pills' texts are plain strings translated in render(), so they have to be set again in
    // the new language.
    if (e->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(e);
}
