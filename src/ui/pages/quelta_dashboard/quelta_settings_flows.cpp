/*
 * Loads the server's settings and sends each switch change back, announcing every state change
 * with changed(). A toggle shows its new value first, waits for the server, then keeps or undoes
 * it and clears its busy flag. Since the object may be destroyed while a coroutine is suspended,
 * each flow checks a guarded pointer before it touches members again.
 */
#include "pages/quelta_dashboard/quelta_settings_flows.h"

#include "core/async.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "quelta/quelta_settings_service.h"
#include "support/app_log_service.h"
#include "tunnel/veldra_settings_prefs.h"

#include <QJsonObject>
#include <QPointer>

namespace {
const QString kSettingsFlowsTag = QStringLiteral("Quelta");

} // namespace

QueltaSettingsFlows::QueltaSettingsFlows(std::function<void(const QString &)> toast, QObject *parent)
    : QObject(parent), m_toast(std::move(toast)) {
    // A QCoro task starts running at once, so loading begins inside the constructor, before anyone
    // can connect to changed(); a listener has to draw the first state itself.
    launch(_load());
}

// Takes exceptions that leave a flow and logs them. The "::" picks the global function; without it
// the name would mean this method.
void QueltaSettingsFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kSettingsFlowsTag, QStringLiteral("Settings flow failed"), error);
    });
}

QCoro::Task<void> QueltaSettingsFlows::_load() {
    QPointer<QueltaSettingsFlows> self(this);
    const QStringList apps = co_await VeldraSettingsPrefs::getAllowedApps();
    if (!self) co_return;
    std::optional<QueltaServerSettings> settings;
    try {
        settings = co_await QueltaSettingsService::fetchSettings();
    } catch (const std::exception &e) {
        // The switches keep their first values; nothing else is shown.
        AppLogService::w(kSettingsFlowsTag, QStringLiteral("Settings load failed: ") + errorText(e));
    }
    if (!self) co_return;
    _allowedApps = apps;
    // Without settings the initial values stay, but the allowed apps are still taken and loading
    // still ends.
    if (settings) {
        _vpnEnabled = settings->vpnEnabled;
        _autoUpdates = settings->autoUpdates;
        _nightlyReboot = settings->nightlyReboot;
        _sendDiagnostics = settings->sendDiagnostics;
    }
    _loading = false;
    emit changed();
}

QCoro::Task<void> QueltaSettingsFlows::_toggleVpn(bool value) {
    QPointer<QueltaSettingsFlows> self(this);
    // A second change during a running one is dropped, not queued.
    if (_vpnBusy) co_return;
    _vpnBusy = true;
    _vpnEnabled = value;
    emit changed();
    std::exception_ptr failure;
    try {
        QJsonObject body{{QStringLiteral("vpn_enabled"), value}};
        co_await QueltaSettingsService::patchSettings(body);
    } catch (...) {
        // Kept for later, so that success and failure both pass the check for a destroyed object
        // first.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A toggle flips the value, so the old one is !value: a failed switch to true goes back to
    // false.
    _vpnEnabled = failure ? !value : value;
    if (failure && m_toast)
        m_toast(trf_(QStringLiteral("quelta.settings.sistema.setting_error"),
                     {{QStringLiteral("error"), errorText(failure)}}));
    // Cleared before the signal, so that listeners see the switch as free again.
    _vpnBusy = false;
    emit changed();
}

QCoro::Task<void> QueltaSettingsFlows::_patchSetting(QString key, bool value, std::function<void()> apply,
                                                     std::function<void()> revert) {
    QPointer<QueltaSettingsFlows> self(this);
    // One flag serves all three system switches: while "auto_updates" is pending, a
    // "nightly_reboot" change returns here without calling apply().
    if (_systemBusy) co_return;
    _systemBusy = true;
    apply();
    emit changed();
    std::exception_ptr failure;
    try {
        QJsonObject body{{key, value}};
        co_await QueltaSettingsService::patchSettings(body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        revert();
        if (m_toast)
            m_toast(trf_(QStringLiteral("quelta.settings.sistema.setting_error"),
                         {{QStringLiteral("error"), errorText(failure)}}));
    }
    _systemBusy = false;
    emit changed();
}

QCoro::Task<void> QueltaSettingsFlows::_toggleAutoUpdates(bool value) {
    // Both lambdas hold a bare `this`. That holds because _patchSetting calls apply() before it
    // suspends and revert() only after its check that the object still exists.
    std::function<void()> apply = [this, value] { _autoUpdates = value; };
    std::function<void()> revert = [this, value] { _autoUpdates = !value; };
    co_await _patchSetting(QStringLiteral("auto_updates"), value, apply, revert);
}

QCoro::Task<void> QueltaSettingsFlows::_toggleNightlyReboot(bool value) {
    std::function<void()> apply = [this, value] { _nightlyReboot = value; };
    std::function<void()> revert = [this, value] { _nightlyReboot = !value; };
    co_await _patchSetting(QStringLiteral("nightly_reboot"), value, apply, revert);
}

// Only the server's setting: the app's own diagnostic upload does not read it.
QCoro::Task<void> QueltaSettingsFlows::_toggleSendDiagnostics(bool value) {
    std::function<void()> apply = [this, value] { _sendDiagnostics = value; };
    std::function<void()> revert = [this, value] { _sendDiagnostics = !value; };
    co_await _patchSetting(QStringLiteral("send_diagnostics"), value, apply, revert);
}
