/*
 * Shows the settings in two columns of cards behind a loader and keeps the switches in step with
 * stored preferences. The constructor builds both pages, renders the loader and starts _load,
 * which reads the stored values one by one and then reveals the cards. From then on a click on a
 * preference switch updates the field, renders and saves, in that order, so the switch responds
 * before the write ends. The auto-start row is filled by _load and is not touched by render.
 */
#include "pages/veldra_dashboard/veldra_settings_section.h"

#include "core/async.h"
#include "dashboard/auto_start_row.h"
#include "dashboard/settings_section_parts.h"
#include "dashboard/veldra_ui.h"
#include "pages/support_section.h"
#include "system/auto_start_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_logs_card.h"
#include "widgets/app_version_card.h"
#include "widgets/billing_portal_button.h"
#include "widgets/desktop_notices_card.h"
#include "widgets/settings_rows.h"
#include "widgets/toggle_switch.h"
#include "widgets/trusted_networks_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// The object name lets the switch be looked up from outside, for instance with findChild; it is
// read as Latin-1 text.
ToggleSwitch *makeSwitch(QWidget *parent, const char *name) {
    auto *s = new ToggleSwitch(Theme::brand, parent);
    s->setObjectName(QLatin1String(name));
    return s;
}

} // namespace

VeldraSettingsSection::VeldraSettingsSection(QWidget *parent) : QWidget(parent) {
    m_pages = new QStackedLayout(this);
    // While loading: only the loader, in a box 60 % of the window's height.
    m_pages->addWidget(SettingsSectionParts::loaderBox(this, true));
    m_pages->addWidget(buildContent());
    // _loading starts true, so this first pass shows the loader. It also sets the switches, so
    // buildContent has to come first.
    render();
    launch(_load());
}

// Creates the switches that render and _load dereference. The other cards are handed over to the
// widget tree and not kept in members.
QWidget *VeldraSettingsSection::buildContent() {
    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(18);

    auto *left = new QVBoxLayout();
    left->setSpacing(14);
    auto *connection = VeldraUi::card(content);
    auto *cv = new QVBoxLayout(connection);
    cv->setContentsMargins(18, 12, 18, 12);
    m_reconnect = makeSwitch(connection, "autoReconnectSwitch");
    cv->addWidget(SettingsSectionParts::autoReconnectRow(connection, m_reconnect));
    cv->addWidget(SettingsRows::divider(connection));
    m_autoStart = new AutoStartRow(QStringLiteral("Veldra"), connection);
    cv->addWidget(m_autoStart);
    left->addWidget(connection);

    auto *billing = VeldraUi::card(content);
    auto *bv = new QVBoxLayout(billing);
    bv->setContentsMargins(18, 14, 18, 16);
    bv->setSpacing(10);
    auto *billingText = new QLabel(billing);
    billingText->setWordWrap(true);
    I18nBind::text(billingText, QStringLiteral("common.billing_portal_subtitle"));
    bv->addWidget(billingText);
    bv->addWidget(new BillingPortalButton(billing));
    left->addWidget(billing);
    left->addWidget(new TrustedNetworksCard(content));
    left->addStretch(1);
    row->addLayout(left, 1);

    auto *right = new QVBoxLayout();
    right->setSpacing(14);
    auto *diagnostics = VeldraUi::card(content);
    auto *dv = new QVBoxLayout(diagnostics);
    dv->setContentsMargins(18, 12, 18, 12);
    m_diagnostics = makeSwitch(diagnostics, "diagnosticsSwitch");
    dv->addWidget(SettingsRows::switchRow(diagnostics, VeldraUi::chart,
                                          QStringLiteral("common.send_diagnostics_title"),
                                          QStringLiteral("common.send_diagnostics_subtitle"), m_diagnostics));
    right->addWidget(diagnostics);
    right->addWidget(new SupportSection(content));
    right->addWidget(new DesktopNoticesCard(content));
    right->addWidget(new AppVersionCard(content));
    right->addWidget(new AppLogsCard(false, content));
    right->addStretch(1);
    row->addLayout(right, 1);

    // User changes only (`clicked`), so rendering the state never loops back.
    connect(m_reconnect, &ToggleSwitch::clicked, this, [this](bool v) { launch(_toggleAutoReconnect(v)); });
    connect(m_diagnostics, &ToggleSwitch::clicked, this,
            [this](bool v) { launch(_toggleSendDiagnostics(v)); });
    return content;
}

ToggleSwitch *VeldraSettingsSection::autoStartSwitch() const {
    return m_autoStart->toggle();
}

// Copies the fields into the widgets. Page 0 is the loader and page 1 the content, which is the
// order the constructor added them in.
void VeldraSettingsSection::render() {
    m_pages->setCurrentIndex(_loading ? 0 : 1);
    m_reconnect->setChecked(_autoReconnect);
    m_diagnostics->setChecked(_sendDiagnostics);
}

// Gathers the values in locals and writes the fields only after the last await, so a single check
// covers the widget being destroyed while one of the reads was pending.
QCoro::Task<void> VeldraSettingsSection::_load() {
    QPointer<VeldraSettingsSection> self(this);
    const bool reconnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    const bool diagnostics = co_await VeldraSettingsPrefs::getVeldraSendDiagnostics();
    const QStringList apps = co_await VeldraSettingsPrefs::getAllowedApps();
    const bool autoStart = co_await AutoStartService::isAutoStartEnabled();
    if (!self) co_return;
    _autoReconnect = reconnect;
    _sendDiagnostics = diagnostics;
    _allowedApps = apps;
    m_autoStart->setAutoStart(autoStart);
    // Cleared last, just before render, so the cards appear with stored values rather than the
    // defaults.
    _loading = false;
    render();
}

// The guard is needed because autoReconnectSaved uses this widget after the save, and the widget
// may be gone by then.
QCoro::Task<void> VeldraSettingsSection::_toggleAutoReconnect(bool value) {
    QPointer<VeldraSettingsSection> self(this);
    _autoReconnect = value;
    render();
    co_await VeldraSettingsPrefs::setAutoReconnectLast(value);
    if (!self) co_return;
    SettingsSectionParts::autoReconnectSaved(this, value);
}

// The widget is not used after the await, so there is no guard here, unlike in
// _toggleAutoReconnect.
QCoro::Task<void> VeldraSettingsSection::_toggleSendDiagnostics(bool value) {
    _sendDiagnostics = value;
    render();
    co_await VeldraSettingsPrefs::setVeldraSendDiagnostics(value);
}
