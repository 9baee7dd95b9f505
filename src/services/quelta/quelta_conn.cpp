#include "quelta/quelta_conn.h"

#include "core/errors.h"
#include "core/preferences_store.h"
#include "core/shared_operation.h"
#include "platform/platform.h"
#include "quelta/app_group_bridge.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_local_conn_store.h"
#include "quelta/quelta_watchdog_service.h"
#include "support/app_log_service.h"
#include "support/device_id_service.h"
#include "tunnel/own_networks.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/vpn_transition.h"

namespace {
const QString kConnTag = QStringLiteral("Quelta");
const QString kConnServiceTag = QStringLiteral("Quelta");
} // namespace

const QString QueltaConn::userStoppedKey = QStringLiteral("quelta_user_stopped");
quint64 QueltaConn::_generation = 0;
bool QueltaConn::_userStopped = false;
std::shared_ptr<SharedOperation> QueltaConn::_inFlight;

QUrl QueltaConn::_confUrl(qint64 clientId) {
    return QueltaClientService::_clientConfUrl(clientId);
}

QString QueltaConn::_connKey(qint64 clientId) {
    return QueltaLocalConnStore::_key(clientId);
}

QCoro::Task<void> QueltaConn::_setActive(qint64 clientId) {
    Platform::prefs().setInt(QueltaLocalConnStore::activeKey, clientId);
    co_return;
}

QCoro::Task<void> QueltaConn::_setLast(qint64 clientId) {
    Platform::prefs().setInt(QueltaLocalConnStore::lastKey, clientId);
    co_return;
}

QCoro::Task<void> QueltaConn::_markConnectedOnly(qint64 clientId) {
    co_await QueltaLocalConnStore::clearOthersConnected(clientId);
    co_await QueltaLocalConnStore::set(clientId, true);
}

std::optional<QString> QueltaConn::_localSubnet(const QString &localIp, QString *why) {
    return WgConfText::privateLanSubnet(localIp, why);
}

std::optional<QString> QueltaConn::_vpnSubnet(const QString &conf) {
    return WgConfText::tunnelSubnet(conf);
}

QString QueltaConn::_patchPeer(const QString &conf, const WgConfText::Overrides &overrides) {
    return WgConfText::patchPeerSections(conf, overrides);
}

void QueltaConn::_supersede() {
    ++_generation;
}

void QueltaConn::cancelPendingConnect() {
    _supersede();
}

bool QueltaConn::connectPending() {
    return static_cast<bool>(_inFlight);
}

QCoro::Task<bool> QueltaConn::userSuppressedReconnect() {
    // A stop kept by an earlier version must not outlive the run it was made in.
    if (Platform::prefs().contains(userStoppedKey)) Platform::prefs().remove(userStoppedKey);
    co_return _userStopped;
}

QCoro::Task<void> QueltaConn::connectClient(qint64 clientId, bool splitTunnel) {
    // One connect at a time: a caller whose own bound ran out may start a new
    // one while the old one still waits on the tunnel; the new one waits for
    // it to end (the old one's outcome is its own caller's business).
    while (_inFlight) {
        const std::shared_ptr<SharedOperation> previous = _inFlight;
        try {
            co_await SharedOperation::wait(previous);
        } catch (...) {
        }
        if (_inFlight == previous) _inFlight.reset();
    }
    const auto run = [clientId, splitTunnel] { return _connectClient(clientId, splitTunnel); };
    const std::shared_ptr<SharedOperation> op = SharedOperation::start(VpnTransition::run(run));
    _inFlight = op;
    std::exception_ptr failure;
    try {
        co_await SharedOperation::wait(op);
    } catch (...) {
        failure = std::current_exception();
    }
    if (_inFlight == op) _inFlight.reset();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> QueltaConn::_connectClient(qint64 clientId, bool splitTunnel) {
    const quint64 generation = ++_generation;
    const auto cancelled = [generation] { return generation != _generation; };

    const QueltaClientConf answer = co_await QueltaClientService::fetchClientConf(clientId);
    QString conf = answer.conf;
    const std::optional<QString> localIp = answer.localIp;
    const QString trimmedLocal = localIp.value_or(QString()).trimmed();
    if (!trimmedLocal.isEmpty())
        co_await AppGroupBridge::setString(QStringLiteral("wd_local_ip"), trimmedLocal);

    std::optional<QString> allowed;
    if (splitTunnel) {
        allowed = co_await _splitAllowedIps(conf, trimmedLocal);
        WgConfText::Overrides overrides{{QStringLiteral("PersistentKeepalive"), QStringLiteral("25")}};
        if (allowed) overrides.append({QStringLiteral("AllowedIPs"), *allowed});
        conf = _patchPeer(conf, overrides);
    }

    if (cancelled()) throw AppException(QStringLiteral("Conexión cancelada"));
    // The tunnel is about to change hands: a watchdog still keeping the
    // previous client up must not bring it back in the middle of this.
    if (QueltaWatchdogService::desired()) co_await QueltaWatchdogService::stopMonitoring();
    co_await VeldraVpnService::connect(conf, kConnServiceTag, clientId);
    if (cancelled()) {
        co_await _takeDownOvertaken(clientId);
        throw AppException(QStringLiteral("Conexión cancelada"));
    }

    co_await _setActive(clientId);
    co_await _setLast(clientId);
    co_await _markConnectedOnly(clientId);
    _userStopped = false; // the user connected again
    co_await QueltaWatchdogService::startMonitoring(clientId, conf, localIp);
    co_await _publishForWatchdog(clientId, splitTunnel, allowed);
}

// A split tunnel's networks: the server's LAN (from its local address, or
// the one kept from an earlier connect) and the VPN's own subnet, joined for
// "AllowedIPs"; nothing when neither is known.
QCoro::Task<std::optional<QString>> QueltaConn::_splitAllowedIps(QString conf, QString trimmedLocal) {
    QStringList routes;
    QString address = trimmedLocal;
    if (address.isEmpty()) {
        const std::optional<QString> bridged =
            co_await AppGroupBridge::getString(QStringLiteral("wd_local_ip"));
        address = bridged.value_or(QString());
    }
    if (!address.isEmpty()) {
        QString why;
        // Only a private IPv4 address may become a LAN route: the value
        // comes from the server and goes into the routing table. A server
        // LAN that is also this computer's network gives only the server
        // itself, so the user's own LAN keeps its route.
        if (const auto lan = OwnNetworks::splitLanRoute(address, OwnNetworks::current(), &why)) {
            routes << lan->route;
            if (lan->overlapping)
                AppLogService::w(kConnTag,
                                 QStringLiteral("Split tunnel: the server's LAN %1 is also this "
                                                "computer's network; only %2 goes through the tunnel")
                                     .arg(*lan->overlapping, lan->route));
        } else {
            AppLogService::w(kConnTag,
                             QStringLiteral("Split tunnel: LAN route skipped (") + why + QLatin1Char(')'));
        }
    }
    if (const auto vpn = _vpnSubnet(conf)) routes << *vpn;
    if (routes.isEmpty()) co_return std::nullopt;
    co_return routes.join(QStringLiteral(", "));
}

// The user (or a log-out, or another plan) moved on while the tunnel came
// up: take down what this connect brought up, and only that.
QCoro::Task<void> QueltaConn::_takeDownOvertaken(qint64 clientId) {
    const std::optional<SavedVpnSession> saved = co_await VpnPrefs::loadSession();
    if (saved && saved->country == kConnServiceTag && saved->sessionId == clientId) {
        try {
            co_await VeldraVpnService::disconnect();
        } catch (...) {
        }
    }
    AppLogService::w(kConnTag,
                     QStringLiteral("Connect of client %1 overtaken — tunnel taken down").arg(clientId));
}

// What the watchdog's platform side reads about the connected client.
QCoro::Task<void> QueltaConn::_publishForWatchdog(qint64 clientId, bool splitTunnel,
                                                  std::optional<QString> allowed) {
    co_await AppGroupBridge::setString(QStringLiteral("wd_conf_url"), _confUrl(clientId).toString());
    co_await AppGroupBridge::setBool(QStringLiteral("wd_split_tunnel"), splitTunnel);
    if (allowed && !allowed->isEmpty())
        co_await AppGroupBridge::setString(QStringLiteral("wd_split_allowed"), *allowed);
    else
        co_await AppGroupBridge::remove(QStringLiteral("wd_split_allowed"));
    co_await AppGroupBridge::setString(QStringLiteral("wd_device_id"), DeviceIdService::getDeviceId());
    co_await AppGroupBridge::setString(QStringLiteral("wd_broken"), QStringLiteral("0"));
    co_await AppGroupBridge::setString(QStringLiteral("wd_enabled"), QStringLiteral("1"));
    co_await AppGroupBridge::setString(QStringLiteral("wd_notify"), QStringLiteral("0"));
}

QCoro::Task<void> QueltaConn::markUserStopped() {
    _supersede();
    co_await QueltaWatchdogService::stopMonitoring();
    const std::optional<qint64> active = co_await QueltaLocalConnStore::getActiveClientId();
    if (active) co_await QueltaLocalConnStore::set(*active, false);
    co_await QueltaLocalConnStore::setActiveClientId(std::nullopt);
    _userStopped = true;
    co_await AppGroupBridge::setString(QStringLiteral("wd_enabled"), QStringLiteral("0"));
}

QCoro::Task<void> QueltaConn::markUserDisconnected() {
    _supersede();
    co_await QueltaWatchdogService::stopMonitoring();
    _userStopped = true;
    co_await AppGroupBridge::setString(QStringLiteral("wd_enabled"), QStringLiteral("0"));
}

QCoro::Task<void> QueltaConn::clearLocalUiStateOnLogout() {
    _supersede();
    PreferencesStore &prefs = Platform::prefs();
    for (const QString &key : prefs.keys())
        if (key.startsWith(QueltaLocalConnStore::markPrefix)) prefs.remove(key);
    prefs.remove(QueltaLocalConnStore::activeKey);
    // A new sign-in starts without the last user's "stay disconnected".
    _userStopped = false;
    prefs.remove(userStoppedKey);
    co_return;
}

QCoro::Task<std::optional<qint64>> QueltaConn::getLastClientId() {
    PreferencesStore &prefs = Platform::prefs();
    if (const auto last = prefs.getInt(QueltaLocalConnStore::lastKey)) co_return last;
    co_return prefs.getInt(QueltaLocalConnStore::activeKey);
}

void QueltaConn::resetForTests() {
    _generation = 0;
    _userStopped = false;
    _inFlight.reset();
    autoReconnectBusyClient.set(std::nullopt);
}
