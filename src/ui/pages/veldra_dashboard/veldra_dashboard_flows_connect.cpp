// The connect flow: a tapped country, a random one, the reconnect to the last
// one, and the disconnect.

#include "pages/veldra_dashboard/veldra_dashboard_flows.h"

#include "account/sign_out.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "i18n/i18n.h"
#include "pages/veldra_dashboard/veldra_dashboard_flows_log.h"
#include "platform/tunnel_plugin.h"
#include "support/app_log_service.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/vpn_transition.h"

#include <QPointer>
#include <QRandomGenerator>

#include <limits>

namespace {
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
