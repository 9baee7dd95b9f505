#include "pages/invited_dashboard/invited_dashboard_flows.h"

#include "account/sign_out.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"
#include "system/network_protection.h"
#include "tray/tray_service.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"
#include "tunnel/wg_conf_text.h"
#include "widgets/app_lifecycle.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace {
const QString kInvitedFlowsTag = QStringLiteral("Invited");
const QString kServiceTag = QStringLiteral("Quelta-Invited");
const QString kConnectError = QStringLiteral("quelta.clients.error_connection");

QString flag(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

bool InvitedDashboardFlows::_autoConnectTried = false;
bool InvitedDashboardFlows::_userStopped = false;

InvitedDashboardFlows::Hooks &InvitedDashboardFlows::hooks() {
    static Hooks h;
    return h;
}

std::function<QList<OwnNetwork>()> &InvitedDashboardFlows::ownNetworksSource() {
    return OwnNetworks::source();
}

void InvitedDashboardFlows::resetForTests() {
    _autoConnectTried = false;
    _userStopped = false;
    ownNetworksSource() = OwnNetworks::system;
}

InvitedDashboardFlows::InvitedDashboardFlows(QObject *parent)
    : QObject(parent), m_sessionGeneration(SignOut::generation()) {
    m_sectionTimer.setSingleShot(true);
    connect(&m_sectionTimer, &QTimer::timeout, this, [this] {
        _switchingSection = false;
        notify();
    });
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { launch(_pollStats()); });
    // The window coming back re-checks the tunnel, but only for a shown home section.
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] {
        if (m_homeShown) launch(_refreshWgStatus());
    });
}

InvitedDashboardFlows::~InvitedDashboardFlows() {
    m_statusSub.cancel();
    m_connSub.cancel();
    m_transitionSub.cancel();
    m_blockingSub.cancel();
    m_statsTimer.stop();
    m_sectionTimer.stop();
}

bool InvitedDashboardFlows::sessionOver() const {
    return _loggingOut || SignOut::inProgress() || SignOut::generation() != m_sessionGeneration;
}

void InvitedDashboardFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kInvitedFlowsTag, QStringLiteral("Flow failed"), error);
    });
}

// --- dashboard ---------------------------------------------------------------------

void InvitedDashboardFlows::start() {
    // 1. The tunnel's state, now and on every change.
    // An event that arrives while the first query runs is newer than its answer.
    launch([](QPointer<InvitedDashboardFlows> self) -> QCoro::Task<void> {
        const int events = self->m_statusEvents;
        const bool up = co_await VeldraVpnService::isConnected();
        if (self && self->m_statusEvents == events) self->_onStatusEvent(up);
    }(QPointer<InvitedDashboardFlows>(this)));
    m_statusSub = VeldraVpnService::statusStream().listen(
        [this](const TunnelStatus &s) {
            ++m_statusEvents;
            _onStatusEvent(s == TunnelStatus::connected);
        },
        this);

    // 2. Connectivity changes, a repeat of the previous report dropped.
    auto last = std::make_shared<std::optional<QList<NetworkKind>>>();
    m_connSub = Platform::connectivity().changes().listen(
        [this, last](const QList<NetworkKind> &kinds) {
            if (*last && **last == kinds) return;
            *last = kinds;
            launch(_onConnectivityChanged(kinds));
        },
        this);

    // 3. The transition flag: the overlay hides during a change, the probe runs after it.
    m_transitionSub = VpnTransition::active.listen(
        [this](const bool &active) {
            notify();
            if (!active) launch(_probe(false));
        },
        this);

    // 4. The kill switch without a tunnel: the notice shows while it holds;
    // the tray's "connect again" lands here.
    _blocking = VeldraVpnService::blocking();
    m_blockingSub = VeldraVpnService::listenBlocking(
        [this](bool on) {
            _blocking = on;
            notify();
        },
        this);
    connect(&WindowsTrayService::instance(), &WindowsTrayService::reconnectRequested, this,
            &InvitedDashboardFlows::protectionReconnectPressed);
    // Connect and disconnect from the desktop (D-Bus): the invited
    // configuration, and the user's explicit disconnect.
    DesktopControl::instance().setPlan(
        this, {[this] { protectionReconnectPressed(); }, [this] { protectionTurnOffPressed(); }});
    // Joining an untrusted network connects through that same connect.
    NetworkProtection::instance().follow(this);

    // 5. The first probe.
    launch(_probe(true));
}

void InvitedDashboardFlows::protectionReconnectPressed() {
    if (_busy() || _overlayDisconnecting || sessionOver()) return;
    if (m_homeShown) {
        launch(_connect());
        return;
    }
    m_connectWhenHomeStarts = true;
    _onSelect(InvitedSection::home);
}

void InvitedDashboardFlows::protectionTurnOffPressed() {
    if (_busy() || _overlayDisconnecting) return;
    AppLogService::i(kInvitedFlowsTag,
                     QStringLiteral("Protection turned off by the user (explicit disconnect)"));
    launch(_disconnectVpn());
}

void InvitedDashboardFlows::_onStatusEvent(bool up) {
    _tunnelUp = up;
    notify();
    // A tunnel that went down under a shown, idle home section (a drop, not
    // the user's stop): the section shows it at once. It comes back only with
    // the window's return: an event may also be the log-out's own disconnect,
    // and a reconnection from here would race it.
    if (!up && m_homeShown && _connected && !_busy()) launch(_refreshWgStatus(false));
}

QCoro::Task<void> InvitedDashboardFlows::_probe(bool markFirst) {
    QPointer<InvitedDashboardFlows> self(this);
    try {
        const bool reachable = co_await hasInternetConnection();
        if (!self) co_return;
        _noInternet = !reachable;
    } catch (...) {
        if (!self) co_return;
    }
    if (markFirst) _firstProbeDone = true;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_onConnectivityChanged(QList<NetworkKind> kinds) {
    QPointer<InvitedDashboardFlows> self(this);
    if (VpnTransition::active.value()) co_return;
    if (isNoUsableNetwork(kinds)) {
        _noInternet = true;
        notify();
        co_return;
    }
    const bool reachable = co_await hasInternetConnection();
    if (!self) co_return;
    _noInternet = !reachable;
    notify();
}

void InvitedDashboardFlows::_onSelect(InvitedSection section) {
    const bool isChanged = section != _section;
    _section = section;
    if (isChanged) {
        _switchingSection = true;
        _userDataLoading = section == InvitedSection::userData;
        m_sectionTimer.start(Durations::get().sectionLoader);
    }
    notify();
}

void InvitedDashboardFlows::onUserDataLoaded() {
    _userDataLoading = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_retryInternet() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_retryingInternet) co_return;
    _retryingInternet = true;
    notify();
    try {
        const bool reachable = co_await hasInternetConnection();
        if (!self) co_return;
        _noInternet = !reachable;
    } catch (const std::exception &e) {
        if (!self) co_return;
        AppLogService::w(kInvitedFlowsTag, QStringLiteral("retryInternet failed: ") + errorText(e));
    }
    _retryingInternet = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_disconnectVpn() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_overlayDisconnecting) co_return;
    _overlayDisconnecting = true;
    // The user's own stop: the window's return must not bring the tunnel back.
    _userStopped = true;
    notify();
    try {
        co_await VeldraVpnService::disconnect();
        AppLogService::i(kInvitedFlowsTag, QStringLiteral("Disconnected from no-internet overlay"));
    } catch (...) {
        AppLogService::e(kInvitedFlowsTag, QStringLiteral("Overlay disconnect failed"),
                         std::current_exception());
    }
    if (!self) co_return;
    _overlayDisconnecting = false;
    notify();
}

QCoro::Task<void> InvitedDashboardFlows::_logout() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_loggingOut) co_return;
    _loggingOut = true;
    notify();
    _stopStatsLoop();
    // The shared log-out: a connect under way (it holds tunnel work) stops
    // first, then the tunnel goes down and the saved session and the tokens
    // go. No flow of this screen brings a tunnel up from here on.
    const bool removed = co_await SignOut::run();
    if (!self) co_return;
    if (!removed)
        SignOut::toLogin(SignOut::kSignOutIncompleteNotice);
    else if (hooks().goToLogin)
        hooks().goToLogin();
}

// --- home section ------------------------------------------------------------------

void InvitedDashboardFlows::setHomeShown(bool shown) {
    if (shown == m_homeShown) return;
    m_homeShown = shown;
    ++m_homeGeneration;
    if (shown) {
        launch(_startHome());
    } else {
        // The figures stop with the section; the tunnel itself is untouched.
        m_statsTimer.stop();
    }
}

QCoro::Task<void> InvitedDashboardFlows::_startHome() {
    QPointer<InvitedDashboardFlows> self(this);
    const int gen = m_homeGeneration;
    // A fresh section: nothing carried over from an earlier showing.
    _connected = _connecting = _disconnecting = false;
    _errorKey.reset();
    _cachedConf.reset();
    _serverAddress.reset();
    _shownAddress.reset();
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
    if (!self || !alive(gen)) co_return;
    _connected = up;
    _splitTunnel = split;
    _allowedApps = apps;
    notify();
    if (diagnostics)
        launch([]() -> QCoro::Task<void> {
            co_await AppLogService::sendToBackend(QStringLiteral("startup"));
        }());

    if (up) {
        if (!_serverAddress) {
            const auto saved = co_await VeldraSettingsPrefs::getInvitedServerIp();
            if (!self || !alive(gen)) co_return;
            if (!_serverAddress) _serverAddress = saved;
        }
        _startStatsLoop();
        co_await _refreshConnectedIp();
        co_return;
    }
    if (std::exchange(m_connectWhenHomeStarts, false)) {
        co_await _connect();
        co_return;
    }
    if (_autoConnectTried) {
        co_await _fetchPublicIp();
        co_return;
    }
    _autoConnectTried = true;
    const bool autoConnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self || !alive(gen)) co_return;
    if (autoConnect)
        co_await _connect();
    else
        co_await _fetchPublicIp();
}

QString InvitedDashboardFlows::_configurationFor(const InvitedConf &conf) {
    if (!_splitTunnel) return conf.conf;
    QString why;
    const auto lan = _localSubnet(conf.localIp.value_or(QString()), &why);
    if (!lan) AppLogService::w(kInvitedFlowsTag, QStringLiteral("Split tunnel: no LAN route (%1)").arg(why));
    const QList<OwnNetwork> own = ownNetworksSource() ? ownNetworksSource()() : QList<OwnNetwork>{};
    _lanOverlap.reset();
    if (lan && _overlapsOwn(*lan, own)) {
        _lanOverlap = *lan;
        AppLogService::w(kInvitedFlowsTag,
                         QStringLiteral("Split tunnel: the server's LAN %1 is also this computer's "
                                        "network; only %2/32 goes through the tunnel")
                             .arg(*lan, conf.localIp->trimmed()));
    }
    return _patchConfForSplitTunnel(conf.conf, conf.localIp, own);
}

QCoro::Task<void> InvitedDashboardFlows::_connect() {
    QPointer<InvitedDashboardFlows> self(this);
    if (_busy() || sessionOver()) co_return;
    const int gen = m_homeGeneration;
    // Held until this flow ends: a log-out waits for it, and it stops at its
    // next step once the log-out has begun.
    const SignOut::TunnelWork work;
    _connecting = true;
    _userStopped = false;
    _errorKey.reset();
    notify();
    try {
        InvitedConf conf;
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
        co_await VeldraSettingsPrefs::setInvitedServerIp(server);
        // Checked before the log line reads the switches: the dashboard may
        // have closed (a log-out) while the configuration loaded.
        if (!self) co_return; // nothing to connect for
        if (!work.valid() || sessionOver()) {
            AppLogService::i(kInvitedFlowsTag, QStringLiteral("Connect dropped: the session is ending"));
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
        const QString text = _configurationFor(conf);
        co_await VeldraVpnService::connect(text, kServiceTag, qint64(0));
        if (!work.valid()) {
            // Signed out while the tunnel came up (the log-out gave up
            // waiting): it goes down again at once.
            AppLogService::w(kInvitedFlowsTag,
                             QStringLiteral("Signed out while connecting: taking the tunnel down"));
            co_await SignOut::disconnectTunnelQuietly();
            co_return;
        }
        AppLogService::i(kInvitedFlowsTag, QStringLiteral("Connected OK"));
        if (!self || !alive(gen)) co_return;
        _connected = true;
        _shownAddress = server;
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
    co_await _fetchPublicIp();
}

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
    if (!_connected) co_return;
    co_await _disconnect();
    if (!self || !alive(gen)) co_return;
    co_await _connect();
}

QCoro::Task<void> InvitedDashboardFlows::_refreshConnectedIp() {
    if (!_splitTunnel) {
        // The address the internet sees: the tunnel's exit while connected.
        co_await _fetchPublicIp();
        co_return;
    }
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
    if (!self || !alive(gen)) co_return;
    if (ip) _shownAddress = ip;
    _fetchingAddress = false;
    notify();
}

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
        notify();
    } catch (...) {
    }
    if (!self || !alive(gen)) co_return;
    std::optional<int> latency;
    try {
        latency = co_await VeldraVpnService::measureTcpLatencyMs();
    } catch (...) {
    }
    if (!self || !alive(gen)) co_return;
    _latencyMs = latency;
    notify();
}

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
    if (!count) return QStringLiteral("—");
    const qint64 n = *count;
    if (n < 1024) return QStringLiteral("%1 B").arg(n);
    if (n < 1048576) return QStringLiteral("%1 KB").arg(double(n) / 1024.0, 0, 'f', 1);
    if (n >= 1073741824) return QStringLiteral("%1 GB").arg(double(n) / 1073741824.0, 0, 'f', 2);
    return QStringLiteral("%1 MB").arg(double(n) / 1048576.0, 0, 'f', 1);
}
