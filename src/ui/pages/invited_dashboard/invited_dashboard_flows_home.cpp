// The home section: its start, the connect and disconnect, the split tunnel,
// the addresses and statistics, and the configuration texts they use.

#include "pages/invited_dashboard/invited_dashboard_flows.h"

#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "pages/invited_dashboard/invited_dashboard_flows_log.h"
#include "platform/platform.h"
#include "support/app_log_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/wg_conf_text.h"

#include <QPointer>

#include <utility>

namespace {
const QString kServiceTag = QStringLiteral("Quelta-Invited");
// Banner text for a failed connect, unless the error is recognised as the tunnel helper's refusal,
// which has its own key in `_connect`.
const QString kConnectError = QStringLiteral("quelta.clients.error_connection");

QString flag(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace
// --- home section ------------------------------------------------------------------

void InvitedDashboardFlows::setHomeShown(bool shown) {
    // A repeated call must not pass: it would raise the generation and cut off the flows of the
    // showing that is still on.
    if (shown == m_homeShown) return;
    m_homeShown = shown;
    // Raised on hiding as well as on showing. A flow started in showing 1 still stops after a
    // quick hide (2) and show (3): `m_homeShown` is true again, but 1 no longer equals 3.
    ++m_homeGeneration;
    if (shown) {
        launch(_startHome());
    } else {
        // The figures stop with the section; the tunnel itself is untouched.
        m_statsTimer.stop();
    }
}

// Clears the section, reads the tunnel's state and the saved switches, then takes one of four
// ways: follow a tunnel that is already up, carry out a pending "connect again", look up the
// public address when the automatic connect was already tried, or try it now if the preference
// allows.
QCoro::Task<void> InvitedDashboardFlows::_startHome() {
    QPointer<InvitedDashboardFlows> self(this);
    const int gen = m_homeGeneration;
    // A fresh section: nothing carried over from an earlier showing.
    _connected = _connecting = _disconnecting = false;
    _errorKey.reset();
    _cachedConf.reset();
    _serverAddress.reset();
    _shownAddress.reset();
    // A lookup from an earlier showing leaves at its generation check without clearing this flag;
    // left set, it would make `_fetchPublicIp` return at once for good.
    _fetchingAddress = false;
    _rxBytes.reset();
    _txBytes.reset();
    _latencyMs.reset();
    _lanOverlap.reset();
    notify();

    try {
        co_await VeldraVpnService::init();
    } catch (...) {
        // The connect reports a plug-in that cannot start.
    }
    const bool up = co_await VeldraVpnService::isConnected();
    const bool split = co_await VeldraSettingsPrefs::getInvitedSplitTunnel();
    const bool diagnostics = co_await VeldraSettingsPrefs::getInvitedSendDiagnostics();
    const QStringList apps = co_await VeldraSettingsPrefs::getAllowedApps();
    AppLogService::i(kInvitedFlowsTag,
                     QStringLiteral("Init — connected: %1, splitTunnel: %2, allowedApps: %3")
                         .arg(flag(up), flag(split))
                         .arg(apps.size()));
    // The answers stay in locals up to here, since the object may be gone or the section shown
    // anew after any of the waits.
    if (!self || !alive(gen)) co_return;
    _connected = up;
    _splitTunnel = split;
    _allowedApps = apps;
    notify();
    // A task of its own, so the upload does not hold up the section. The lambda captures nothing
    // because the closure ends with this statement, while its coroutine may still be waiting.
    if (diagnostics)
        launch([]() -> QCoro::Task<void> {
            co_await AppLogService::sendToBackend(QStringLiteral("startup"));
        }());

    if (up) {
        if (!_serverAddress) {
            const auto saved = co_await VeldraSettingsPrefs::getInvitedServerIp();
            if (!self || !alive(gen)) co_return;
            // Tested again after the wait: an address that another flow stored meanwhile is newer
            // than the saved one.
            if (!_serverAddress) _serverAddress = saved;
        }
        // Needs `_connected` set above, or the first poll would return without asking for figures.
        _startStatsLoop();
        co_await _refreshConnectedIp();
        co_return;
    }
    // Reads and clears the request in one step, so one press leads to one connect and a later
    // showing does not repeat it.
    if (std::exchange(m_connectWhenHomeStarts, false)) {
        co_await _connect();
        co_return;
    }
    if (_autoConnectTried) {
        co_await _fetchPublicIp();
        co_return;
    }
    // Set before the preference is read, so a second showing that starts during the wait does not
    // try too. The try counts as used even when the preference is off.
    _autoConnectTried = true;
    const bool autoConnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self || !alive(gen)) co_return;
    if (autoConnect)
        co_await _connect();
    else
        co_await _fetchPublicIp();
}

// Gives the text to connect with: the fetched one as it is for a full tunnel, a patched one for
// the split tunnel. It also sets `_lanOverlap`, so it belongs to an actual connect.
QString InvitedDashboardFlows::_configurationFor(const InvitedConf &conf) {
    if (!_splitTunnel) return conf.conf;
    QString why;
    const auto lan = _localSubnet(conf.localIp.value_or(QString()), &why);
    // Not an error: the patched text still gets its keepalive, and the tunnel's own network if one
    // can be read from it.
    if (!lan) AppLogService::w(kInvitedFlowsTag, QStringLiteral("Split tunnel: no LAN route (%1)").arg(why));
    // The first call returns the replaceable function, the second runs it. Asking at each connect
    // matters because the computer may have changed networks; an empty function counts as no
    // networks.
    const QList<OwnNetwork> own = ownNetworksSource() ? ownNetworksSource()() : QList<OwnNetwork>{};
    _lanOverlap.reset();
    if (lan && _overlapsOwn(*lan, own)) {
        _lanOverlap = *lan;
        // A LAN was derived from `localIp`, so it holds a value and may be dereferenced here.
        AppLogService::w(kInvitedFlowsTag,
                         QStringLiteral("Split tunnel: the server's LAN %1 is also this computer's "
                                        "network; only %2/32 goes through the tunnel")
                             .arg(*lan, conf.localIp->trimmed()));
    }
    return _patchConfForSplitTunnel(conf.conf, conf.localIp, own);
}

// Takes the cached or a freshly fetched configuration, saves the server's address, builds the text
// and brings the tunnel up. Hiding the section does not cancel this: the generation guards what is
// written to the state, while the end of the session or of the object stops the connect itself.
QCoro::Task<void> InvitedDashboardFlows::_connect() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_busy() || sessionOver()) co_return;
    const int gen = m_homeGeneration;
    // Held until this flow ends: a log-out waits for it, and it stops at its
    // next step once the log-out has begun.
    const SignOut::TunnelWork work;
    // Set before the first wait, so a second press meets `_busy()` and returns.
    _connecting = true;
    _userStopped = false;
    _errorKey.reset();
    notify();
    try {
        InvitedConf conf;
        // Right for a cached configuration, because both are stored together below; a fetch
        // replaces it.
        std::optional<QString> server = _serverAddress;
        if (_cachedConf) {
            conf = *_cachedConf;
        } else {
            conf = co_await InvitedService::fetchConf();
            server = _extractEndpoint(conf.conf);
            if (self && alive(gen)) {
                _cachedConf = conf;
                _serverAddress = server;
            }
        }
        // Saved for a later start that finds the tunnel already up and has no configuration to
        // read the address from.
        co_await VeldraSettingsPrefs::setInvitedServerIp(server);
        // Checked before the log line reads the switches: the dashboard may
        // have closed (a log-out) while the configuration loaded.
        if (!self) co_return; // nothing to connect for
        if (!work.valid() || sessionOver()) {
            AppLogService::i(kInvitedFlowsTag, QStringLiteral("Connect dropped: the session is ending"));
            // The early return skips the reset at the end of the method, so the busy state is
            // cleared here.
            if (alive(gen)) {
                _connecting = false;
                notify();
            }
            co_return;
        }
        AppLogService::i(kInvitedFlowsTag,
                         QStringLiteral("Connect started — splitTunnel: %1, allowedApps: %2")
                             .arg(flag(_splitTunnel))
                             .arg(_allowedApps.size()));
        // Reads the switches and networks as they are now, after the waits, so a split switch
        // changed during the fetch still counts.
        const QString text = _configurationFor(conf);
        co_await VeldraVpnService::connect(text, kServiceTag, qint64(0));
        // Tested before `self`, because a log-out may already have destroyed the dashboard. `work`
        // lives in the coroutine and can be read without it.
        if (!work.valid()) {
            // Signed out while the tunnel came up (the log-out gave up
            // waiting): it goes down again at once.
            AppLogService::w(kInvitedFlowsTag,
                             QStringLiteral("Signed out while connecting: taking the tunnel down"));
            co_await SignOut::disconnectTunnelQuietly();
            co_return;
        }
        AppLogService::i(kInvitedFlowsTag, QStringLiteral("Connected OK"));
        // With the section hidden the tunnel stays up; the next `_startHome` finds it through
        // `isConnected`.
        if (!self || !alive(gen)) co_return;
        _connected = true;
        // Shown at once; on a full tunnel the refresh below replaces it with the public address
        // when the lookup succeeds.
        _shownAddress = server;
        // Cleared before the address lookup, so a slow lookup does not keep the buttons busy.
        _connecting = false;
        notify();
        _startStatsLoop();
        co_await _refreshConnectedIp();
        co_return;
    } catch (...) {
        AppLogService::e(kInvitedFlowsTag, QStringLiteral("Connect failed"), std::current_exception());
        if (self && alive(gen))
            _errorKey = isTunnelHelperForbidden(errorText(std::current_exception()))
                            ? QStringLiteral("vpn_errors.tunnel_helper_forbidden")
                            : kConnectError;
    }
    // Reached after a failure; a successful connect has returned above.
    if (!self || !alive(gen)) co_return;
    _connecting = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_disconnect() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_busy()) co_return;
    const int gen = m_homeGeneration;
    _disconnecting = true;
    _userStopped = true;
    // Cleared before the tunnel goes down: the status event that follows, even a late one, then
    // finds nothing connected and does not take the stop for a drop.
    _connected = false;
    _stopStatsLoop();
    notify();
    AppLogService::i(kInvitedFlowsTag, QStringLiteral("Disconnect started"));
    try {
        co_await VeldraVpnService::disconnect();
        AppLogService::i(kInvitedFlowsTag, QStringLiteral("Disconnected OK"));
    } catch (...) {
        AppLogService::e(kInvitedFlowsTag, QStringLiteral("Disconnect error"), std::current_exception());
    }
    if (!self || !alive(gen)) co_return;
    _disconnecting = false;
    _lanOverlap.reset();
    notify();
    // The public address may differ once traffic leaves without the tunnel.
    co_await _fetchPublicIp();
}

// Routes are fixed in the text given to the tunnel at connect, so a running tunnel has to go down
// and come up again for the switch to take effect.
QCoro::Task<void> InvitedDashboardFlows::_toggleSplitTunnel(bool value) {
    QPointer<InvitedDashboardFlows> self(this);
    const int gen = m_homeGeneration;
    AppLogService::i(kInvitedFlowsTag, QStringLiteral("Split tunnel toggled → ") + flag(value));
    _splitTunnel = value;
    notify();
    co_await VeldraSettingsPrefs::setInvitedSplitTunnel(value);
    if (!self || !alive(gen)) co_return;
    // The next connect fetches a fresh configuration.
    _cachedConf.reset();
    // Nothing to restart: `_configurationFor` reads the switch at the next connect.
    if (!_connected) co_return;
    co_await _disconnect();
    if (!self || !alive(gen)) co_return;
    // Also clears the `_userStopped` that the disconnect has just set. If a log-out has begun,
    // this returns at once and the tunnel stays down.
    co_await _connect();
}

QCoro::Task<void> InvitedDashboardFlows::_refreshConnectedIp() {
    if (!_splitTunnel) {
        // The address the internet sees: the tunnel's exit while connected.
        co_await _fetchPublicIp();
        co_return;
    }
    // With the split tunnel, ordinary internet traffic goes outside it, so the server's address is
    // shown in place of the public one.
    if (_serverAddress) {
        _shownAddress = _serverAddress;
        notify();
    }
}

QCoro::Task<void> InvitedDashboardFlows::_fetchPublicIp() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_fetchingAddress) co_return;
    const int gen = m_homeGeneration;
    _fetchingAddress = true;
    notify();
    const auto ip = co_await InvitedService::fetchPublicIp();
    // Leaves `_fetchingAddress` alone: by now it belongs to a newer showing, which resets it at
    // its start.
    if (!self || !alive(gen)) co_return;
    // A lookup without an answer keeps the address shown before.
    if (ip) _shownAddress = ip;
    _fetchingAddress = false;
    notify();
}

// Starting a running timer restarts it, so repeated calls never add a second one. The direct poll
// fills the figures without waiting a full interval.
void InvitedDashboardFlows::_startStatsLoop() {
    m_statsTimer.start(Durations::get().invitedStatsPoll);
    launch(_pollStats());
}

QCoro::Task<void> InvitedDashboardFlows::_pollStats() {
    QPointer<InvitedDashboardFlows> self(this);
    if (!_connected || !m_homeShown) co_return;
    const int gen = m_homeGeneration;
    try {
        const TunnelStats stats = co_await VeldraVpnService::getTunnelStats();
        if (!self || !alive(gen)) co_return;
        _rxBytes = stats.rxBytes;
        _txBytes = stats.txBytes;
        // The byte counts are shown before the latency is measured, which may take longer.
        notify();
    } catch (...) {
    }
    if (!self || !alive(gen)) co_return;
    // Starts empty, so a failed measurement clears the shown latency, whereas failed statistics
    // leave the last byte counts in place.
    std::optional<int> latency;
    try {
        latency = co_await VeldraVpnService::measureTcpLatencyMs();
    } catch (...) {
    }
    if (!self || !alive(gen)) co_return;
    _latencyMs = latency;
    notify();
}

// Unlike hiding the section, this also empties the figures, so none from a closed tunnel remain on
// view.
void InvitedDashboardFlows::_stopStatsLoop() {
    m_statsTimer.stop();
    _rxBytes.reset();
    _txBytes.reset();
    _latencyMs.reset();
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_refreshWgStatus(bool mayReconnect) {
    QPointer<InvitedDashboardFlows> self(this);
    const int gen = m_homeGeneration;
    try {
        const bool up = co_await VeldraVpnService::isConnected();
        // Acts on a difference alone; an unchanged tunnel neither restarts the poll nor looks up
        // the address again.
        if (!self || !alive(gen) || up == _connected) co_return;
        _connected = up;
        notify();
        if (up) {
            _startStatsLoop();
            co_await _refreshConnectedIp();
            co_return;
        }
        _stopStatsLoop();
        if (mayReconnect && !_userStopped && !_disconnecting && !sessionOver()) {
            const bool autoConnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
            // Checked once more because the section may have closed or a log-out begun while the
            // preference was read. `self` comes before `alive`, which reads members.
            if (autoConnect && self && alive(gen) && !sessionOver()) {
                co_await _connect();
                co_return;
            }
        }
        if (self && alive(gen)) co_await _fetchPublicIp();
    } catch (...) {
    }
}

void InvitedDashboardFlows::_clearError() {
    _errorKey.reset();
    notify();
}

// --- configuration texts -------------------------------------------------------------

QString InvitedDashboardFlows::_patchConfForSplitTunnel(const QString &conf,
                                                        const std::optional<QString> &localIp,
                                                        const QList<OwnNetwork> &ownNetworks) {
    // With `localIp` a.b.c.7 the LAN route is a.b.c.0/24, or a.b.c.7/32 when this computer is on
    // that network too; the tunnel's own network follows if the text yields one.
    QStringList routes;
    if (localIp && !localIp->trimmed().isEmpty()) {
        if (const auto lan = _localSubnet(*localIp)) {
            // The user's own LAN keeps its route: only the server itself goes
            // through the tunnel when both LANs are the same network.
            routes << (_overlapsOwn(*lan, ownNetworks) ? localIp->trimmed() + QStringLiteral("/32") : *lan);
        }
    }
    if (const auto vpn = _extractVpnSubnet(conf)) routes << *vpn;
    QList<QPair<QString, QString>> values{{QStringLiteral("PersistentKeepalive"), QStringLiteral("25")}};
    // Without routes the server's AllowedIPs stay as they are; an empty list would let no traffic
    // through to the peer.
    if (!routes.isEmpty()) values.append({QStringLiteral("AllowedIPs"), routes.join(QStringLiteral(", "))});
    return _patchSection(conf, values);
}

QString InvitedDashboardFlows::_patchSection(const QString &conf,
                                             const QList<QPair<QString, QString>> &values) {
    return WgConfText::patchPeerSections(conf, values);
}

std::optional<QString> InvitedDashboardFlows::_extractEndpoint(const QString &conf) {
    const auto value = WgConfText::firstValue(conf, QStringLiteral("peer"), QStringLiteral("endpoint"));
    if (!value || value->isEmpty()) return std::nullopt;
    // The last colon splits off the port: "host:51820" has it at 4 and gives "host", and a
    // bracketed IPv6 host keeps its inner colons. With no colon, or one at 0, the whole value is
    // returned.
    const qsizetype colon = value->lastIndexOf(QLatin1Char(':'));
    return colon >= 1 ? value->left(colon) : *value;
}

std::optional<QString> InvitedDashboardFlows::_extractVpnSubnet(const QString &conf) {
    return WgConfText::tunnelSubnet(conf);
}

std::optional<QString> InvitedDashboardFlows::_localSubnet(const QString &address, QString *why) {
    return WgConfText::privateLanSubnet(address, why);
}

bool InvitedDashboardFlows::_overlapsOwn(const QString &cidr, const QList<OwnNetwork> &own) {
    return OwnNetworks::overlaps(cidr, own);
}

QString InvitedDashboardFlows::_fmtBytes(std::optional<qint64> count) {
    // An unknown count shows a dash, which keeps it apart from a real "0 B".
    if (!count) return QStringLiteral("—");
    const qint64 n = *count;
    if (n < 1024) return QStringLiteral("%1 B").arg(n);
    if (n < 1048576) return QStringLiteral("%1 KB").arg(double(n) / 1024.0, 0, 'f', 1);
    // Tested before the MB line, which takes whatever is left. 1536 gives "1.5 KB", 5242880 "5.0
    // MB" and 1610612736 "1.50 GB".
    if (n >= 1073741824) return QStringLiteral("%1 GB").arg(double(n) / 1073741824.0, 0, 'f', 2);
    return QStringLiteral("%1 MB").arg(double(n) / 1048576.0, 0, 'f', 1);
}
