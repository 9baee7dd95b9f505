#include "pages/veldra_dashboard/veldra_dashboard_flows.h"

#include "account/sign_out.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "platform/connectivity_watcher.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "support/app_log_service.h"
#include "system/desktop_control.h"
#include "system/network_protection.h"
#include "tray/tray_service.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/vpn_transition.h"

#include <QPointer>
#include <QRandomGenerator>

#include <limits>

namespace {
const QString kVeldraFlowsTag = QStringLiteral("Veldra");

// A log-out began while a connect was under way: the connect stops quietly.
struct SessionOver {};

// The configuration's "veldra_zorvik_id": an integer, or none when absent or
// null. Anything else (true, 42.0, "42") is a broken answer and fails the
// connect: the id names the session on the back end, a guess would not.
std::optional<qint64> sessionIdOf(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n <= qulonglong(std::numeric_limits<qint64>::max())) return qint64(n);
        break;
    }
    default:
        break;
    }
    throw AppException(QStringLiteral("Respuesta del backend no válida: veldra_zorvik_id"));
}

QCoro::Task<void> disconnectQuietly() {
    try {
        co_await VeldraVpnService::disconnect();
    } catch (...) {
    }
}
} // namespace

VeldraDashboardFlows::VeldraDashboardFlows(QObject *parent)
    : QObject(parent), m_sessionGeneration(SignOut::generation()) {
    m_internetPoll.setSingleShot(true);
    m_sectionTimer.setSingleShot(true);
    m_notifyTimer.setSingleShot(true);
    m_notifyTimer.setInterval(0);
    connect(&m_notifyTimer, &QTimer::timeout, this, &VeldraDashboardFlows::changed);
    connect(&m_internetPoll, &QTimer::timeout, this, [this] { launch(_onInternetPoll()); });
    connect(&m_sectionTimer, &QTimer::timeout, this, [this] {
        _sectionLoading = false;
        notify();
    });
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { launch(_statsTick()); });
}

VeldraDashboardFlows::~VeldraDashboardFlows() {
    // Closing: stop listening and cancel every timer and subscription; flows
    // still waiting see their guard and stop.
    m_transitionSub.cancel();
    m_blockingSub.cancel();
    m_connSub.cancel();
    m_statusSub.cancel();
    m_internetPoll.stop();
    m_sectionTimer.stop();
    m_statsTimer.stop();
    m_notifyTimer.stop();
}

void VeldraDashboardFlows::launch(QCoro::Task<void> task) {
    ::launch(std::move(task), [](const QString &error) {
        AppLogService::e(kVeldraFlowsTag, QStringLiteral("Flow failed"), error);
    });
}

void VeldraDashboardFlows::notify() {
    if (!m_notifyTimer.isActive()) m_notifyTimer.start();
}

bool VeldraDashboardFlows::sessionOver() const {
    return SignOut::inProgress() || SignOut::generation() != m_sessionGeneration;
}

bool VeldraDashboardFlows::statsMayRun() const {
    return m_shown && !_internetBlocked && _shouldRunLiveStats();
}

// --- start-up ----------------------------------------------------------------

void VeldraDashboardFlows::start() {
    if (m_started) return;
    m_started = true;
    QPointer<VeldraDashboardFlows> self(this);
    // This desktop client never runs on a television: the frame shows at once.
    launch(_initWireguard());
    launch(_bootstrapVpnState());
    launch(_refreshPublicIp());
    launch([](QPointer<VeldraDashboardFlows> d) -> QCoro::Task<void> {
        co_await d->_refreshCountriesInBackground();
        if (d) co_await d->_tryAutoReconnectLastCountry();
    }(self));

    m_transitionSub = VpnTransition::active.listen([this](const bool &) { _onVpnTransitionChanged(); }, this);

    // The kill switch without a tunnel: the notice shows while it holds, and
    // the tray's "connect again" lands here.
    _blocking = VeldraVpnService::blocking();
    m_blockingSub = VeldraVpnService::listenBlocking(
        [this](bool on) {
            _blocking = on;
            notify();
            // A probe that failed because of the block is no verdict.
            if (on) _setInternetBlocked(false);
        },
        this);
    connect(&WindowsTrayService::instance(), &WindowsTrayService::reconnectRequested, this,
            &VeldraDashboardFlows::protectionReconnectPressed);
    // Connect and disconnect from the desktop (D-Bus): the last country, and
    // the user's explicit disconnect.
    DesktopControl::instance().setPlan(
        this, {[this] { desktopConnectPressed(); }, [this] { protectionTurnOffPressed(); }});
    // Joining an untrusted network connects through that same connect.
    NetworkProtection::instance().follow(this);

    // After the first frame.
    QTimer::singleShot(0, this, [this] { launch(_afterFirstFrame()); });

    // Connectivity changes, a repeat of the previous report dropped.
    auto last = std::make_shared<std::optional<QList<NetworkKind>>>();
    m_connSub = Platform::connectivity().changes().listen(
        [this, last](const QList<NetworkKind> &kinds) {
            if (*last && **last == kinds) return;
            *last = kinds;
            launch(_onConnectivityChanged(kinds));
        },
        this);
}

QCoro::Task<void> VeldraDashboardFlows::_afterFirstFrame() {
    QPointer<VeldraDashboardFlows> self(this);
    co_await _guardInternetAtStart();
    if (!self) co_return;
    _startGuardDone = true;
    notify();
    _startInternetPoll();
    co_await _syncVpnUiWithRealState(QStringLiteral("first_frame"));
    if (!self) co_return;
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboardFlows::_initWireguard() {
    QPointer<VeldraDashboardFlows> self(this);
    try {
        co_await VeldraVpnService::init();
    } catch (...) {
    }
    if (!self) co_return;
    TunnelStatus status = TunnelStatus::disconnected;
    try {
        status = co_await VeldraVpnService::status();
    } catch (...) {
    }
    if (!self) co_return;
    _status = status;
    notify();
    m_statusSub.cancel();
    m_statusSub =
        VeldraVpnService::statusStream().listen([this](const TunnelStatus &s) { _onStatusEvent(s); }, this);
    co_await _refreshCountriesInBackground();
    if (!self) co_return;
    try {
        co_await _syncVpnUiWithRealState(QStringLiteral("wg_init_done"));
    } catch (...) {
    }
    if (!self) co_return;
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboardFlows::_bootstrapVpnState() {
    QPointer<VeldraDashboardFlows> self(this);
    const auto saved = co_await VpnPrefs::loadSession();
    if (!self || !saved) co_return;
    _country = saved->country.toLower();
    _serverIp = saved->ip;
    _serverPort = saved->port;
    _sessionId = saved->sessionId;
    notify();
}

// --- the controls --------------------------------------------------------------

void VeldraDashboardFlows::mainButtonPressed() {
    if (_changingConnection || _disconnectingNow) return;
    launch(_isConnected() ? _disconnect() : _connectRandom());
}

void VeldraDashboardFlows::publicIpRefreshPressed() {
    if (!_publicIpLoading) launch(_refreshPublicIp());
}

void VeldraDashboardFlows::countryRowTapped(const CountryItem &c) {
    if (_connectingCountryCode && _connectingCountryCode->toLower() == c.code.toLower())
        return;                                           // the row being connected
    if (_changingConnection || _disconnectingNow) return; // the other rows are disabled meanwhile
    if (!isAvailable(c)) {
        launch(showUpgrade(c.name));
        return;
    }
    launch(_onCountryTap(c));
}

void VeldraDashboardFlows::statusActionPressed() {
    if (auto action = _statusAction) action();
}

void VeldraDashboardFlows::protectionReconnectPressed() {
    if (_changingConnection || _disconnectingNow || sessionOver()) return;
    _clearStatusError();
    if (m_lastAttempt && isAvailable(*m_lastAttempt))
        launch(_onCountryTap(*m_lastAttempt));
    else
        launch(_connectRandom());
}

void VeldraDashboardFlows::desktopConnectPressed() {
    if (_isConnected() || _changingConnection || _disconnectingNow || _connectingCountryCode || sessionOver())
        return;
    launch(_connectLastCountry());
}

QCoro::Task<void> VeldraDashboardFlows::_connectLastCountry() {
    QPointer<VeldraDashboardFlows> self(this);
    const auto last = co_await VeldraSettingsPrefs::getLastConnectedCountry();
    if (!self) co_return;
    if (last)
        for (const CountryItem &c : _countries)
            if (c.code.toLower() == last->toLower() && isAvailable(c)) {
                co_await _onCountryTap(c);
                co_return;
            }
    co_await _connectRandom();
}

void VeldraDashboardFlows::protectionTurnOffPressed() {
    if (_changingConnection || _disconnectingNow) return;
    AppLogService::i(kVeldraFlowsTag,
                     QStringLiteral("Protection turned off by the user (explicit disconnect)"));
    launch(_disconnect());
}

QCoro::Task<void> VeldraDashboardFlows::showUpgrade(QString countryName) {
    if (upgradeDialog) co_await upgradeDialog(countryName);
}

// --- tunnel status -----------------------------------------------------------

void VeldraDashboardFlows::_onStatusEvent(TunnelStatus s) {
    const TunnelStatus previous = _status;
    _status = s;
    notify();
    if (s == TunnelStatus::connected)
        _syncStatsLoop();
    else
        _stopStatsLoop(true);
    launch(_onStatusEventAsync(previous, s));
}

QCoro::Task<void> VeldraDashboardFlows::_onStatusEventAsync(TunnelStatus previous, TunnelStatus s) {
    QPointer<VeldraDashboardFlows> self(this);
    // Whether this screen caused the change is decided by the flags as they
    // were when the event arrived.
    const bool causedHere =
        _disconnectingNow || _changingConnection || (s == TunnelStatus::disconnected && m_disconnectedHere);
    if (s == TunnelStatus::disconnected) m_disconnectedHere = false;
    const std::optional<QString> country = _country;
    const bool autoReconnect = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self) co_return;
    if (s == TunnelStatus::connected && country && !country->isEmpty() && autoReconnect)
        co_await VeldraSettingsPrefs::setLastConnectedCountry(country->toLower());
    if (!self) co_return;
    if (autoReconnect && previous == TunnelStatus::connected && s == TunnelStatus::disconnected &&
        !causedHere) {
        AppLogService::w(kVeldraFlowsTag, QStringLiteral("Tunnel dropped; reconnecting to the last country"));
        co_await _tryAutoReconnectLastCountry(true);
    }
}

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

    if (connected || status == TunnelStatus::connected) {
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

QCoro::Task<void> VeldraDashboardFlows::_refreshWgStatus() {
    QPointer<VeldraDashboardFlows> self(this);
    try {
        const TunnelStatus s = co_await VeldraVpnService::status();
        if (!self) co_return;
        _status = s;
        notify();
        _syncStatsLoop();
        if (_status != TunnelStatus::connected) _stopStatsLoop(true);
    } catch (...) {
    }
}

// --- connect -----------------------------------------------------------------

QString VeldraDashboardFlows::_friendlyConnectError(const CountryItem &country,
                                                    const QString &failureText) const {
    const QString t = failureText.toLower();
    auto any = [&t](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (t.contains(QLatin1String(w))) return true;
        return false;
    };
    const QList<QPair<QString, QString>> name{{QStringLiteral("country"), country.name}};
    // Linux: the tunnel helper does not serve this user (not in its group);
    // the message says how to get in rather than "grant the permission".
    if (isTunnelHelperForbidden(failureText))
        return tr_(QStringLiteral("vpn_errors.tunnel_helper_forbidden"));
    if (any({"err_vpn_permission_denied", "vpn permission denied"}))
        return tr_(QStringLiteral("vpn_errors.vpn_permission_denied"));
    if (_internetBlocked ||
        any({"internet", "network is unreachable", "socketexception", "failed host lookup"}))
        return tr_(QStringLiteral("vpn_errors.connect_no_internet"));
    if (any({"timeout", "timed out", "tard"}))
        return trf_(QStringLiteral("vpn_errors.connect_timeout"), name);
    if (any({"respuesta vac", "backend", "conf", "config"}))
        return trf_(QStringLiteral("vpn_errors.connect_prepare_failed"), name);
    if (any({"wireguard", "connectionstatus"}))
        return trf_(QStringLiteral("vpn_errors.connect_wireguard_failed"), name);
    return trf_(QStringLiteral("vpn_errors.connect_generic"), name);
}

void VeldraDashboardFlows::_cleanUpFailedConnect() {
    _stopStatsLoop(true);
    _status = TunnelStatus::disconnected;
    _country.reset();
    _serverIp.reset();
    _serverPort.reset();
    _sessionId.reset();
    notify();
}

QCoro::Task<void> VeldraDashboardFlows::_onCountryTap(CountryItem country, bool isAuto) {
    QPointer<VeldraDashboardFlows> self(this);
    if (_changingConnection || _disconnectingNow || _connectingCountryCode || sessionOver()) co_return;
    if (!isAvailable(country)) {
        if (!isAuto) co_await showUpgrade(country.name);
        co_return;
    }
    m_disconnectedHere = false;
    m_lastAttempt = country;
    _changingConnection = true;
    _connectingCountryCode = country.code;
    _clearStatusError();
    notify();

    auto toastNoInternet = [this, isAuto] {
        if (!isAuto) emit toast(tr_(QStringLiteral("veldra.dashboard.net.no_internet_toast")));
    };
    if (_internetBlocked) {
        toastNoInternet();
        _changingConnection = false;
        _connectingCountryCode.reset();
        notify();
        co_return;
    }
    const bool online = co_await _hasInternetNow();
    if (!self) co_return;
    if (!online) {
        _setInternetBlocked(true);
        toastNoInternet();
        _changingConnection = false;
        _connectingCountryCode.reset();
        notify();
        co_await _resolveDeferredInternetBlockIfNeeded();
        co_return;
    }

    ConnectFailure failure = ConnectFailure::none;
    QString failureText;
    // Held until this flow ends: a log-out waits for it, and it stops at its
    // next step once the log-out has begun.
    const SignOut::TunnelWork work;
    try {
        co_await _connectTo(country, work);
    } catch (const SessionOver &) {
        failure = ConnectFailure::signedOut;
    } catch (const UpgradeRequiredException &) {
        failure = ConnectFailure::upgrade;
    } catch (const ConfForbiddenException &e) {
        failure = ConnectFailure::forbidden;
        failureText = e.message();
    } catch (const std::exception &e) {
        failure = ConnectFailure::other;
        failureText = errorText(e);
    } catch (...) {
        failure = ConnectFailure::other;
        failureText = QStringLiteral("unknown error");
    }
    if (!self) co_return;

    if (failure == ConnectFailure::signedOut) {
        // The log-out takes the tunnel down and leaves the screen; nothing to
        // tell the user here.
        _cleanUpFailedConnect();
    } else if (failure != ConnectFailure::none) {
        co_await _reportFailedConnect(country, failure, failureText);
        if (!self) co_return;
    }
    _changingConnection = false;
    _connectingCountryCode.reset();
    notify();
    co_await _resolveDeferredInternetBlockIfNeeded();
}

// The connect of a tapped country, from the configuration to the connected
// tunnel; throws when it fails, SessionOver once a log-out has begun.
QCoro::Task<void> VeldraDashboardFlows::_connectTo(CountryItem country, const SignOut::TunnelWork &work) {
    QPointer<VeldraDashboardFlows> self(this);
    // A switch from another country keeps the running tunnel until the
    // new one replaces it, where the plug-in can: no gap in clear.
    co_await VeldraVpnService::disconnectUnlessReplaceable();
    if (!self) co_return;
    if (!work.valid()) throw SessionOver();
    const QStringList allowedApps = co_await VeldraSettingsPrefs::getAllowedApps();
    const auto answer = co_await VeldraService::fetchConf(country.code);
    if (!self) co_return;
    if (!work.valid()) throw SessionOver();
    if (!answer) throw AppException(QStringLiteral("Respuesta vacía del backend"));
    const QString conf = answer->value(QStringLiteral("conf")).toString();
    const std::optional<qint64> id = sessionIdOf(answer->value(QStringLiteral("veldra_zorvik_id")));
    if (conf.trimmed().isEmpty()) throw AppException(QStringLiteral("No se pudo descargar el .conf"));

    const auto endpoint = VeldraVpnService::parseEndpoint(conf);
    _serverIp = endpoint ? std::optional<QString>(endpoint->ip) : std::nullopt;
    _serverPort = endpoint ? std::optional<int>(endpoint->port) : std::nullopt;
    _sessionId = id;
    _country = country.code.toLower();
    notify();
    _markNewSessionBaselineRequired();

    co_await VeldraVpnService::connectSelective(allowedApps, conf, country.code, id);
    if (!work.valid()) {
        // Signed out while the tunnel came up: it goes down again at
        // once, with the session it saved.
        co_await disconnectQuietly();
        throw SessionOver();
    }
    if (!self) co_return;
    co_await _refreshWgStatus();
    if (!self) co_return;
    launch(_refreshPublicIp(Durations::get().publicIpSettle));
    const TunnelStatus now = co_await VeldraVpnService::status();
    if (!self) co_return;
    if (now != TunnelStatus::connected) throw AppException(QStringLiteral("WireGuard no quedó conectado"));
    _clearStatusError();
    // Awaited values are named first: g++ 12 miscompiles co_await inside a condition.
    const bool remember = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (remember) co_await VeldraSettingsPrefs::setLastConnectedCountry(country.code);
    if (!self) co_return;
    _syncStatsLoop();
    AppLogService::i(kVeldraFlowsTag, QStringLiteral("Connected to ") + country.code);
}

// Takes down what a failed connect left and tells the user why it failed.
QCoro::Task<void> VeldraDashboardFlows::_reportFailedConnect(CountryItem country, ConnectFailure failure,
                                                             QString failureText) {
    QPointer<VeldraDashboardFlows> self(this);
    AppLogService::e(kVeldraFlowsTag,
                     QStringLiteral("Connect to ") + country.code + QStringLiteral(" failed"),
                     failure == ConnectFailure::upgrade ? QStringLiteral("upgrade_required") : failureText);
    // A full tunnel's kill switch stays through the clean-up: the user
    // asked for protection and chooses on the notice what comes next.
    try {
        co_await VeldraVpnService::abandonFailedConnect();
    } catch (...) {
    }
    if (!self) co_return;
    _cleanUpFailedConnect();
    if (failure == ConnectFailure::upgrade) {
        _changingConnection = false;
        _connectingCountryCode.reset();
        notify();
        co_await showUpgrade(country.name);
        if (!self) co_return;
    } else if (failure == ConnectFailure::forbidden) {
        _changingConnection = false;
        _connectingCountryCode.reset();
        _showStatusError(failureText);
    } else {
        _showStatusError(_friendlyConnectError(country, failureText), tr_(QStringLiteral("common.retry")),
                         [this, country] {
                             // Clearing the message box destroys this very
                             // action: work from copies.
                             VeldraDashboardFlows *screen = this;
                             const CountryItem again = country;
                             screen->_clearStatusError();
                             screen->launch(screen->_onCountryTap(again, false));
                         });
    }
}

QCoro::Task<void> VeldraDashboardFlows::_connectRandom() {
    QPointer<VeldraDashboardFlows> self(this);
    if (_changingConnection || _disconnectingNow) co_return;
    auto toastNoInternet = [this] {
        emit toast(tr_(QStringLiteral("veldra.dashboard.net.no_internet_toast")));
    };
    if (_internetBlocked) {
        toastNoInternet();
        co_return;
    }
    const bool online = co_await _hasInternetNow();
    if (!self) co_return;
    if (!online) {
        _setInternetBlocked(true);
        toastNoInternet();
        co_return;
    }
    QList<CountryItem> candidates;
    for (const CountryItem &c : _countries)
        if (isAvailable(c)) candidates.append(c);
    if (candidates.isEmpty()) {
        _showStatusError(tr_(QStringLiteral("veldra.dashboard.countries.empty")));
        co_return;
    }
    const QString current = _country.value_or(QString()).toLower();
    QList<CountryItem> others;
    for (const CountryItem &c : candidates)
        if (c.code.toLower() != current) others.append(c);
    if (!others.isEmpty()) candidates = others;
    const CountryItem pick = candidates.at(QRandomGenerator::global()->bounded(int(candidates.size())));
    if (!_connectingCountryCode) co_await _onCountryTap(pick, true);
}

QCoro::Task<void> VeldraDashboardFlows::_disconnect() {
    QPointer<VeldraDashboardFlows> self(this);
    if (_disconnectingNow) co_return;
    m_disconnectedHere = true;
    _disconnectingNow = true;
    _clearStatusError();
    _changingConnection = true;
    _connectingCountryCode.reset();
    notify();

    try {
        co_await VeldraVpnService::disconnect();
    } catch (...) {
        // The screen then shows whatever the tunnel reports.
    }
    if (!self) co_return;
    _stopStatsLoop(true);
    co_await _refreshWgStatus();
    if (!self) co_return;
    // A disconnect that left the tunnel up: its later drop is a real one.
    if (_status == TunnelStatus::connected) m_disconnectedHere = false;
    launch(_refreshPublicIp(Durations::get().publicIpSettle));
    _serverIp.reset();
    _serverPort.reset();
    _country.reset();
    _sessionId.reset();
    _changingConnection = false;
    _connectingCountryCode.reset();
    notify();
    if (!_internetBlocked) {
        co_await _refreshCountriesInBackground();
        if (!self) co_return;
    }
    _syncStatsLoop();

    _disconnectingNow = false;
    _changingConnection = false;
    _connectingCountryCode.reset();
    notify();
    co_await _resolveDeferredInternetBlockIfNeeded();
}

QCoro::Task<void> VeldraDashboardFlows::_tryAutoReconnectLastCountry(bool fromDrop) {
    QPointer<VeldraDashboardFlows> self(this);
    auto busy = [this] {
        return _changingConnection || _disconnectingNow || _connectingCountryCode || _autoReconnecting ||
               _internetBlocked || sessionOver();
    };
    if (busy()) co_return;
    const bool enabled = co_await VeldraSettingsPrefs::getAutoReconnectLast();
    if (!self || !enabled) co_return;
    const bool alreadyUp = co_await VeldraVpnService::isConnected();
    if (!self || alreadyUp) co_return;
    const auto last = co_await VeldraSettingsPrefs::getLastConnectedCountry();
    if (!self || !last || busy()) co_return;
    std::optional<CountryItem> match;
    for (const CountryItem &c : _countries) {
        if (c.code.toLower() == last->toLower()) {
            match = c;
            break;
        }
    }
    if (!match) co_return;

    _autoReconnecting = true;
    const QString banner = tr_(QStringLiteral("veldra.dashboard.auto_reconnect.banner"));
    if (fromDrop) _showStatusError(banner);
    notify();
    try {
        const bool online = co_await _hasInternetNow();
        if (self && online) co_await _onCountryTap(*match, true);
    } catch (...) {
    }
    if (!self) co_return;
    _autoReconnecting = false;
    if (_statusError == banner) _clearStatusError();
    notify();
}

// --- countries and public address ---------------------------------------------

QCoro::Task<void> VeldraDashboardFlows::_refreshCountriesInBackground() {
    QPointer<VeldraDashboardFlows> self(this);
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
    _publicIpLoading = true;
    notify();
    if (settle.count() > 0) {
        const bool stillThere = co_await sleepWhileAlive(this, settle);
        if (!stillThere) co_return;
    }
    const auto ip = co_await VeldraService::fetchPublicIp();
    if (!self) co_return;
    if (ip) _publicIp = ip;
    _publicIpLoading = false;
    notify();
}

// --- statistics ----------------------------------------------------------------

void VeldraDashboardFlows::_syncStatsLoop() {
    if (statsMayRun()) {
        if (!m_statsTimer.isActive()) _startStatsLoop();
    } else if (m_statsTimer.isActive()) {
        _stopStatsLoop(false);
    }
}

void VeldraDashboardFlows::_startStatsLoop() {
    m_statsTimer.stop();
    if (statsMayRun()) {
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
    const bool wentBack = stats.rxBytes < _rxAbs || stats.txBytes < _txAbs;
    _rxAbs = stats.rxBytes;
    _txAbs = stats.txBytes;
    notify();
    if (_baselineSet && _sameBaselineSession() && !wentBack) co_return;
    _rxBase = stats.rxBytes;
    _txBase = stats.txBytes;
    _baselineSet = true;
    _baselineSessionId = _sessionId;
    _baselineCountry = _country;
}

bool VeldraDashboardFlows::_sameBaselineSession() const {
    if (!_baselineSet) return false;
    if (_baselineSessionId && _sessionId && *_baselineSessionId != *_sessionId) return false;
    const QString base = _baselineCountry.value_or(QString()).toLower();
    return !base.isEmpty() && base == _country.value_or(QString()).toLower();
}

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
    _startInternetPoll();
}

QCoro::Task<void> VeldraDashboardFlows::_onConnectivityChanged(QList<NetworkKind> kinds) {
    QPointer<VeldraDashboardFlows> self(this);
    bool online = false;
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

// --- sections, life cycle, log-out ----------------------------------------------

void VeldraDashboardFlows::_onSelect(VeldraSection section) {
    if (section == VeldraSection::diagnosticLogs) return;
    const VeldraSection previous = _section;
    const bool isChanged = section != _section;
    emit scrollToTop();
    _section = section;
    if (isChanged) {
        _sectionLoading = true;
        // The user-data section is made on the first visit and kept: only
        // that first visit waits for it to report that it has loaded.
        _userDataLoading = section == VeldraSection::userData && !m_userDataLoaded;
        m_sectionTimer.start(Durations::get().sectionLoader);
    }
    notify();
    // Once more after the next frame, when the new section has its size.
    QTimer::singleShot(0, this, [this] { emit scrollToTop(); });
    _syncStatsLoop();
    if (section == VeldraSection::home && previous != VeldraSection::home)
        launch(_refreshCountriesInBackground());
}

void VeldraDashboardFlows::onUserDataLoaded() {
    m_userDataLoaded = true;
    _userDataLoading = false;
    notify();
}

void VeldraDashboardFlows::onLifecycleChanged(bool resumed) {
    _appResumed = resumed;
    notify();
    if (!resumed) {
        _syncStatsLoop(); // stops the statistics, keeping their values
        return;
    }
    launch([](QPointer<VeldraDashboardFlows> d) -> QCoro::Task<void> {
        co_await d->_guardInternetAtStart();
        if (!d) co_return;
        co_await d->_syncVpnUiWithRealState(QStringLiteral("resume"));
        if (!d) co_return;
        d->_syncStatsLoop();
        if (d->_section == VeldraSection::home && !d->_isTransitioningVpn() && !d->_internetBlocked)
            co_await d->_refreshCountriesInBackground();
    }(QPointer<VeldraDashboardFlows>(this)));
}

void VeldraDashboardFlows::setShown(bool shown) {
    if (shown == m_shown) return;
    m_shown = shown;
    if (!shown) {
        m_internetPoll.stop();
        _syncStatsLoop();
        return;
    }
    if (_startGuardDone && !m_internetPoll.isActive()) _startInternetPoll();
    _syncStatsLoop();
}

QCoro::Task<void> VeldraDashboardFlows::_logout() {
    QPointer<VeldraDashboardFlows> self(this);
    if (_loggingOut) co_return;
    _loggingOut = true;
    notify();
    _stopStatsLoop(true);
    // The shared log-out: a connect under way stops first, then the tunnel
    // goes down and the saved session and the tokens go.
    co_await SignOut::runThenLogin();
    if (!self) co_return;
    _loggingOut = false;
    notify();
}

void VeldraDashboardFlows::_showStatusError(const QString &message, std::optional<QString> actionLabel,
                                            std::function<void()> onAction) {
    _statusError = message;
    _statusActionLabel = std::move(actionLabel);
    _statusAction = std::move(onAction);
    notify();
}

void VeldraDashboardFlows::_clearStatusError() {
    _statusError.reset();
    _statusActionLabel.reset();
    _statusAction = nullptr;
    notify();
}
