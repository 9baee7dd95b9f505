/*
 * Shows the invited plan's settings behind a loader and saves each switch as soon as it is moved.
 * The constructor builds both pages of a stack, then launches _load(), which reads the stored
 * values and swaps the loader for the content. After that a click launches a coroutine that
 * updates the member, calls render() and awaits the save. Each coroutine holds a QPointer to the
 * section and tests it before touching a member after an await, since the section may be deleted
 * meanwhile.
 */
#include "pages/invited_dashboard/invited_settings_section.h"

#include "core/async.h"
#include "dashboard/auto_start_row.h"
#include "dashboard/settings_section_parts.h"
#include "dashboard/veldra_ui.h"
#include "pages/invited_dashboard/invited_ui.h"
#include "pages/support_section.h"
#include "support/app_log_service.h"
#include "system/auto_start_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "utils/arrow_focus.h"
#include "utils/i18n_bind.h"
#include "utils/theme.h"
#include "widgets/app_logs_card.h"
#include "widgets/app_version_card.h"
#include "widgets/desktop_notices_card.h"
#include "widgets/settings_rows.h"
#include "widgets/spinner.h"
#include "widgets/toggle_switch.h"
#include "widgets/trusted_networks_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
const QString kInvitedSettingsTag = QStringLiteral("Invited");

// Installs the arrow-key focus handling along with the name, so a switch made here needs no
// further set-up before it goes into a row.
ToggleSwitch *makeSwitch(QWidget *parent, const char *name) {
    auto *s = new ToggleSwitch(Theme::brand, parent);
    s->setObjectName(QLatin1String(name));
    ArrowFocus::install(s);
    return s;
}

// The text is bound by its key, as no changeEvent in this class would translate it again.
QLabel *sectionTitle(QWidget *parent, const QString &key) {
    auto *l = new QLabel(parent);
    Theme::setPointSize(l, 11, true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::textGrey)));
    I18nBind::text(l, key);
    return l;
}
} // namespace

InvitedSettingsSection::InvitedSettingsSection(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("invitedSettingsSection"));
    // The order of the two pages is fixed by render(), which picks index 0 while loading and 1
    // afterwards.
    m_pages = new QStackedLayout(this);
    // While loading: only the loader, 60 % of the screen's height.
    m_pages->addWidget(SettingsSectionParts::loaderBox(this, false));
    m_pages->addWidget(buildContent());
    render();
    // Launched last: when the load finishes it calls render(), which needs the switches from
    // buildContent().
    launch(_load());
}

QWidget *InvitedSettingsSection::buildContent() {
    auto *content = new QWidget(this);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(12);

    // 1. Header.
    col->addWidget(InvitedUi::headerCard(content, VeldraUi::settings,
                                         QStringLiteral("veldra.settings.header.title"),
                                         QStringLiteral("veldra.settings.header.subtitle")));

    // 2–4. Connection.
    col->addWidget(sectionTitle(content, QStringLiteral("veldra.settings.sections.connection")));
    auto *connection = VeldraUi::card(content);
    auto *cv = new QVBoxLayout(connection);
    cv->setContentsMargins(18, 12, 18, 12);
    m_reconnect = makeSwitch(connection, "autoReconnectSwitch");
    cv->addWidget(SettingsSectionParts::autoReconnectRow(connection, m_reconnect));
    cv->addWidget(SettingsRows::divider(connection));
    // The row brings its own switch, so makeSwitch() is not used and the arrow-key handling is
    // added to that switch separately.
    m_autoStart = new AutoStartRow(kInvitedSettingsTag, connection);
    ArrowFocus::install(m_autoStart->toggle());
    cv->addWidget(m_autoStart);
    col->addWidget(connection);

    // 5–6. Diagnostics.
    col->addWidget(sectionTitle(content, QStringLiteral("common.diagnostics_section_title")));
    auto *diagnostics = VeldraUi::card(content);
    auto *dv = new QVBoxLayout(diagnostics);
    dv->setContentsMargins(18, 12, 18, 12);
    m_diagnostics = makeSwitch(diagnostics, "diagnosticsSwitch");
    m_diagnosticsSpinner = new Spinner(18, Theme::brand);
    dv->addWidget(SettingsRows::switchRow(
        diagnostics, VeldraUi::chart, QStringLiteral("common.send_diagnostics_title"),
        QStringLiteral("common.send_diagnostics_subtitle"), m_diagnostics, m_diagnosticsSpinner));
    col->addWidget(diagnostics);

    // 7. Shared cards.
    col->addWidget(new SupportSection(content));
    col->addWidget(new DesktopNoticesCard(content));
    col->addWidget(new TrustedNetworksCard(content));
    col->addWidget(new AppVersionCard(content));
    col->addWidget(new AppLogsCard(false, content));
    col->addStretch(1);

    // User changes only (`clicked`), so rendering never loops back.
    connect(m_reconnect, &ToggleSwitch::clicked, this, [this](bool v) { launch(_toggleAutoReconnect(v)); });
    // While a save is running the click is refused, and render() moves the switch back to
    // _sendDiagnostics, the value being saved.
    connect(m_diagnostics, &ToggleSwitch::clicked, this, [this](bool v) {
        if (_diagnosticsSaving) {
            render();
            return;
        }
        launch(_toggleDiagnostics(v));
    });
    return content;
}

ToggleSwitch *InvitedSettingsSection::autoStartSwitch() const {
    return m_autoStart->toggle();
}

// Auto-start is missing here on purpose of structure: its row holds its own value, and _load()
// hands it over directly.
void InvitedSettingsSection::render() {
    m_pages->setCurrentIndex(_loading ? 0 : 1);
    m_reconnect->setChecked(_autoReconnect);
    m_diagnostics->setChecked(_sendDiagnostics);
    m_diagnosticsSpinner->setVisible(_diagnosticsSaving);
}

// The three reads run one after the other into locals. No member is touched until the last has
// finished, so a single test of self covers all three awaits, and the content appears with its
// values already set.
QCoro::Task<void> InvitedSettingsSection::_load() {
    QPointer<InvitedSettingsSection> self(this);
    const bool reconnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    const bool diagnostics = co_await VeldraSettingsPrefs::getInvitedSendDiagnostics();
    const bool autoStart = co_await AutoStartService::isAutoStartEnabled();
    if (!self) co_return;
    _autoReconnect = reconnect;
    _sendDiagnostics = diagnostics;
    m_autoStart->setAutoStart(autoStart);
    _loading = false;
    render();
}

// The switch takes the new value before the save starts, so the user sees no delay.
QCoro::Task<void> InvitedSettingsSection::_toggleAutoReconnect(bool value) {
    QPointer<InvitedSettingsSection> self(this);
    _autoReconnect = value;
    render();
    try {
        co_await VeldraSettingsPrefs::setAutoReconnectLast(value);
    } catch (...) {
        // The switch keeps the new value; no toast for a save that failed.
        AppLogService::w(kInvitedSettingsTag, QStringLiteral("Auto-reconnect could not be saved"));
        // Leaving here needs no test of self, because the handler touches no member; the
        // confirmation further down is passed this and does need it.
        co_return;
    }
    if (!self) co_return;
    SettingsSectionParts::autoReconnectSaved(this, value);
}

// Unlike auto-reconnect, a failed save is undone. Going from false to true, the switch shows true
// with the spinner; if the save throws, previous puts it back to false.
QCoro::Task<void> InvitedSettingsSection::_toggleDiagnostics(bool value) {
    QPointer<InvitedSettingsSection> self(this);
    // The click handler makes the same test, but this method is public and can be called directly.
    // Without it a second call could take an unsaved value as its previous one.
    if (_diagnosticsSaving) co_return;
    const bool previous = _sendDiagnostics;
    _diagnosticsSaving = true;
    _sendDiagnostics = value;
    render();
    bool failed = false;
    try {
        co_await VeldraSettingsPrefs::setInvitedSendDiagnostics(value);
    } catch (...) {
        // The failure is only noted here, so that the test of self below comes before any member
        // is changed, whichever way the save ended.
        failed = true;
    }
    if (!self) co_return;
    if (failed) _sendDiagnostics = previous;
    _diagnosticsSaving = false;
    render();
}
