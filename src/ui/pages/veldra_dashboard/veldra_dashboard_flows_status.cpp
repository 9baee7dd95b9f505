// What the dashboard follows: the tunnel's status, the countries and public
// address, the live statistics and the internet watch.

#include "pages/veldra_dashboard/veldra_dashboard_flows.h"

#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows_log.h"
#include "platform/connectivity_watcher.h"
#include "support/app_log_service.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/vpn_transition.h"

#include <QPointer>

// --- tunnel status -----------------------------------------------------------

void VeldraDashboardFlows::_onStatusEvent(TunnelStatus s) {
    // The old status is saved before it is overwritten, because the asynchronous part needs both
    // values to tell a drop (connected to disconnected) from any other change.
    const TunnelStatus previous = _status;
    _status = s;
    notify();
    if (s == TunnelStatus::connected)
        _syncStatsLoop();
    else
        _stopStatsLoop(true);
    launch(_onStatusEventAsync(previous, s));
}

// Remembers the country of a connected tunnel and, when the tunnel went down by itself, starts the
// reconnect. Both depend on the auto-reconnect setting, which is read only after the flags have
// been sampled, since a flow may finish during that wait.
QCoro::Task<void> VeldraDashboardFlows::_onStatusEventAsync(TunnelStatus previous, TunnelStatus s) {
    QPointer<VeldraDashboardFlows> self(this);
    // Whether this screen caused the change is decided by the flags as they
    // were when the event arrived.
    const bool causedHere =
        _disconnectingNow || _changingConnection || (s == TunnelStatus::disconnected && m_disconnectedHere);
    // The mark covers a single "disconnected" event. Left set, it would make a later real drop
    // look like the user's own disconnect and suppress the reconnect.
    if (s == TunnelStatus::disconnected) m_disconnectedHere = false;
    // Copied before the first wait: a disconnect or a failed connect may reset _country while the
    // setting is being read.
    const std::optional<QString> country = _country;
    const bool autoReconnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self) co_return;
    if (s == TunnelStatus::connected && country && !country->isEmpty() && autoReconnect)
        co_await VeldraSettingsPrefs::setLastConnectedCountry(country->toLower());
    if (!self) co_return;
    // Only a fall from connected counts. For example, connecting to disconnected is a failed
    // attempt and starts no reconnect, and neither does connected to disconnected while
    // _disconnectingNow was set.
    if (autoReconnect && previous == TunnelStatus::connected && s == TunnelStatus::disconnected &&
        !causedHere) {
        AppLogService::w(kVeldraFlowsTag, QStringLiteral("Tunnel dropped; reconnecting to the last country"));
        co_await _tryAutoReconnectLastCountry(true);
    }
}

// Adopts the state of a tunnel this screen may not have started. It stays out while a connect or
// disconnect runs, because those flows write the same fields, and a status query that throws
// leaves the state untouched.
QCoro::Task<void> VeldraDashboardFlows::_syncVpnUiWithRealState(QString source) {
    Q_UNUSED(source);
    QPointer<VeldraDashboardFlows> self(this);
    if (_changingConnection || _disconnectingNow || _connectingCountryCode) co_return;
    TunnelStatus status = TunnelStatus::unknown;
    try {
        status = co_await VeldraVpnService::status();
    } catch (...) {
        co_return;
    }
    if (!self) co_return;
    const bool connected = co_await VeldraVpnService::isConnected();
    // A connect or disconnect that started meanwhile owns the state now.
    if (!self || _changingConnection || _disconnectingNow || _connectingCountryCode) co_return;

    // Either answer is enough to treat the tunnel as up; the state is cleared only when both say
    // it is not.
    if (connected || status == TunnelStatus::connected) {
        // A country already known is kept. Otherwise the saved session is asked first and the last
        // connected country second; if both are empty, _country stays as it is.
        if (_country.value_or(QString()).isEmpty()) {
            const auto saved = co_await VpnPrefs::loadSession();
            if (!self) co_return;
            QString c = saved ? saved->country.toLower() : QString();
            if (c.isEmpty()) {
                const auto last = co_await VeldraSettingsPrefs::getLastConnectedCountry();
                if (!self) co_return;
                c = last.value_or(QString()).toLower();
            }
            if (!c.isEmpty()) _country = c;
        }
        // One missing half of the endpoint reloads address, port and session id together, so the
        // three come from the same saved session.
        if (!_serverIp || !_serverPort) {
            const auto saved = co_await VpnPrefs::loadSession();
            if (!self) co_return;
            if (saved) {
                _serverIp = saved->ip;
                _serverPort = saved->port;
                _sessionId = saved->sessionId;
            }
        }
        _status = TunnelStatus::connected;
        notify();
        _syncStatsLoop();
        launch(_refreshPublicIp());
    } else {
        _status = TunnelStatus::disconnected;
        _country.reset();
        _serverIp.reset();
        _serverPort.reset();
        _sessionId.reset();
        notify();
        _stopStatsLoop(true);
        launch(_refreshPublicIp());
    }
}

// A failed query is swallowed and keeps the previous status, so callers can await this without
// handling errors.
QCoro::Task<void> VeldraDashboardFlows::_refreshWgStatus() {
    QPointer<VeldraDashboardFlows> self(this);
    try {
        const TunnelStatus s = co_await VeldraVpnService::status();
        if (!self) co_return;
        _status = s;
        notify();
        _syncStatsLoop();
        // _syncStatsLoop() stops the timer but keeps the figures; a tunnel that is not connected
        // must also lose its counters and baseline.
        if (_status != TunnelStatus::connected) _stopStatsLoop(true);
    } catch (...) {
    }
}
// --- countries and public address ---------------------------------------------

QCoro::Task<void> VeldraDashboardFlows::_refreshCountriesInBackground() {
    QPointer<VeldraDashboardFlows> self(this);
    // Skipped during a transition or without internet; the list already loaded stays in place.
    if (_countriesLoading || _isTransitioningVpn() || _internetBlocked) co_return;
    _countriesLoading = true;
    notify();
    const VeldraCountries answer = co_await VeldraService::fetchCountries();
    if (!self) co_return;
    _countries = answer.countries;
    _restrictedToFree = answer.restrictedToFree;
    _countriesLoading = false;
    notify();
}

QCoro::Task<void> VeldraDashboardFlows::_refreshPublicIp(std::chrono::milliseconds settle) {
    QPointer<VeldraDashboardFlows> self(this);
    // Set before the settling delay, so the address counts as loading for the whole wait and not
    // just during the request.
    _publicIpLoading = true;
    notify();
    if (settle.count() > 0) {
        const bool stillThere = co_await sleepWhileAlive(this, settle);
        if (!stillThere) co_return;
    }
    const auto ip = co_await VeldraService::fetchPublicIp();
    if (!self) co_return;
    // Without an answer the previous address remains.
    if (ip) _publicIp = ip;
    _publicIpLoading = false;
    notify();
}

// --- statistics ----------------------------------------------------------------

void VeldraDashboardFlows::_syncStatsLoop() {
    // Safe to call after any state change: a running timer that may go on is not restarted, so its
    // tick is not pushed back.
    if (statsMayRun()) {
        if (!m_statsTimer.isActive()) _startStatsLoop();
    } else if (m_statsTimer.isActive()) {
        // Only a pause: counters and baseline survive, so hiding the view does not restart the
        // session's totals.
        _stopStatsLoop(false);
    }
}

void VeldraDashboardFlows::_startStatsLoop() {
    m_statsTimer.stop();
    if (statsMayRun()) {
        // Reads the counters at once, as the timer's first tick comes a full interval later.
        launch(syncAbsAndBaselineIfNeeded());
        m_statsTimer.start(Durations::get().statsTick);
    } else {
        _stopStatsLoop(false);
    }
}

void VeldraDashboardFlows::_stopStatsLoop(bool reset) {
    m_statsTimer.stop();
    if (!reset) return;
    _latencyMs.reset();
    _rxAbs = _txAbs = _rxBase = _txBase = 0;
    _baselineSet = false;
    _baselineSessionId.reset();
    _baselineCountry.reset();
    notify();
}

QCoro::Task<void> VeldraDashboardFlows::_statsTick() {
    QPointer<VeldraDashboardFlows> self(this);
    auto running = [this] { return statsMayRun(); };
    // The conditions are checked again after each wait, so a latency measured for a tunnel that
    // has since gone is not stored.
    if (!running()) co_return;
    co_await syncAbsAndBaselineIfNeeded();
    if (!self || !running()) co_return;
    const std::optional<int> latency = co_await VeldraVpnService::measureTcpLatencyMs();
    if (!self || !running()) co_return;
    _latencyMs = latency;
    notify();
}

QCoro::Task<void> VeldraDashboardFlows::syncAbsAndBaselineIfNeeded() {
    QPointer<VeldraDashboardFlows> self(this);
    const TunnelStats stats = co_await VeldraVpnService::getTunnelStats();
    if (!self || !statsMayRun()) co_return;
    // Compared before the new values are stored. Counters that shrink, say from 5000 to 300, mean
    // the tunnel's count restarted, so 300 becomes the new base instead of giving a negative
    // difference.
    const bool wentBack = stats.rxBytes < _rxAbs || stats.txBytes < _txAbs;
    _rxAbs = stats.rxBytes;
    _txAbs = stats.txBytes;
    notify();
    // With a base of 1000 received bytes, a later reading of 1500 in the same session returns here
    // and leaves a difference of 500.
    if (_baselineSet && _sameBaselineSession() && !wentBack) co_return;
    _rxBase = stats.rxBytes;
    _txBase = stats.txBytes;
    _baselineSet = true;
    _baselineSessionId = _sessionId;
    _baselineCountry = _country;
}

bool VeldraDashboardFlows::_sameBaselineSession() const {
    if (!_baselineSet) return false;
    // Ids decide only when both are known: 7 against 8 is a new session even in the same country.
    // Otherwise the countries are compared, ignoring case, and an empty one never matches.
    if (_baselineSessionId && _sessionId && *_baselineSessionId != *_sessionId) return false;
    const QString base = _baselineCountry.value_or(QString()).toLower();
    return !base.isEmpty() && base == _country.value_or(QString()).toLower();
}

// _connectTo() calls this after storing the new country and session id and before the tunnel comes
// up, so the next reading becomes the base.
void VeldraDashboardFlows::_markNewSessionBaselineRequired() {
    _baselineSet = false;
    _baselineSessionId = _sessionId;
    _baselineCountry = _country;
}

// --- internet watch ------------------------------------------------------------

QCoro::Task<bool> VeldraDashboardFlows::_hasInternetNow() {
    // While the kill switch holds, the probe cannot get out: its answer says
    // nothing about the internet, and the block notice already tells the user
    // what is wrong. A connect goes to the back end, which the block lets
    // through.
    if (VeldraVpnService::blocking()) co_return true;
    const bool online = co_await hasInternetConnection();
    co_return online;
}

void VeldraDashboardFlows::_setInternetBlocked(bool blocked) {
    // Losing the probe during a transition may be only the tunnel switching, so the block is noted
    // and probed again later. Unblocking is never deferred.
    if (blocked && _isTransitioningVpn()) {
        _deferredInternetBlock = true;
        return;
    }
    if (blocked == _internetBlocked) return;
    _internetBlocked = blocked;
    _internetBlockedMessage =
        blocked ? std::optional<QString>(tr_(QStringLiteral("common.text_without_internet"))) : std::nullopt;
    notify();
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboardFlows::_resolveDeferredInternetBlockIfNeeded() {
    QPointer<VeldraDashboardFlows> self(this);
    if (!_deferredInternetBlock || _isTransitioningVpn()) co_return;
    // Cleared before the probe, so a second caller during the wait returns at once; a transition
    // that starts meanwhile can set it again.
    _deferredInternetBlock = false;
    try {
        const bool online = co_await _hasInternetNow();
        if (self) _setInternetBlocked(!online);
    } catch (...) {
    }
}

void VeldraDashboardFlows::_onVpnTransitionChanged() {
    notify();
    if (!VpnTransition::active.value()) launch(_resolveDeferredInternetBlockIfNeeded());
}

QCoro::Task<void> VeldraDashboardFlows::_guardInternetAtStart() {
    QPointer<VeldraDashboardFlows> self(this);
    // A manual retry in progress sets the result itself.
    if (_retryingInternet) co_return;
    const bool online = co_await _hasInternetNow();
    if (self) _setInternetBlocked(!online);
}

void VeldraDashboardFlows::_startInternetPoll() {
    if (m_shown) m_internetPoll.start(Durations::get().internetPoll);
}

QCoro::Task<void> VeldraDashboardFlows::_onInternetPoll() {
    QPointer<VeldraDashboardFlows> self(this);
    if (!_retryingInternet) {
        const bool online = co_await _hasInternetNow();
        if (!self) co_return;
        _setInternetBlocked(!online);
    }
    // Rearmed after the check has answered, so the interval counts from the end of a slow probe.
    _startInternetPoll();
}

QCoro::Task<void> VeldraDashboardFlows::_onConnectivityChanged(QList<NetworkKind> kinds) {
    QPointer<VeldraDashboardFlows> self(this);
    bool online = false;
    // With no usable network the answer is offline without probing.
    if (!isNoUsableNetwork(kinds)) online = co_await _hasInternetNow();
    if (self) _setInternetBlocked(!online);
}

QCoro::Task<void> VeldraDashboardFlows::_retryInternet() {
    QPointer<VeldraDashboardFlows> self(this);
    if (_retryingInternet) co_return;
    _retryingInternet = true;
    notify();
    const bool online = co_await _hasInternetNow();
    if (!self) co_return;
    if (online) {
        _setInternetBlocked(false);
        launch(_refreshPublicIp());
    } else {
        _setInternetBlocked(true);
    }
    _retryingInternet = false;
    notify();
}
