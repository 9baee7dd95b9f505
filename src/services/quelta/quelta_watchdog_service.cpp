/*
 * Holds the state of the Quelta watchdog and starts, stops, saves and resumes its watch over one
 * tunnel session. Starting fills the session in memory, runs a repeating timer and stores the
 * session, so that a later run can take up a tunnel still standing; stopping undoes all of this.
 * The state is static and shared by timer ticks, the sign-out callback and the tunnel hook. Each
 * start or stop raises the generation number, which tells a coroutine resuming from a wait that
 * its session has ended.
 */
#include "quelta/quelta_watchdog_service.h"

#include "account/auth_service.h"
#include "account/sign_out.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/preferences_store.h"
#include "core/secret_store.h"
#include "platform/connectivity_watcher.h"
#include "platform/platform.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_conn.h"
#include "quelta/quelta_records.h"
#include "quelta/quelta_watchdog_service_outside.h"
#include "support/app_log_service.h"
#include "system/notification_service.h"
#include "tunnel/own_networks.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/wg_conf_text.h"

#include <QCoreApplication>
#include <QScopeGuard>

using namespace quelta_watchdog_internal;
const QString QueltaWatchdogService::logTag = QStringLiteral("Watchdog");

QueltaWatchdogState QueltaWatchdogService::_state = QueltaWatchdogState::idle;
// True from startMonitoring until stopMonitoring. The copy under kDesired is what a later run
// reads.
bool QueltaWatchdogService::_desired = false;
bool QueltaWatchdogService::_recovering = false;
bool QueltaWatchdogService::_checking = false;
int QueltaWatchdogService::_failureCounter = 0;
std::optional<SessionInfo> QueltaWatchdogService::_session;
// A QPointer turns null by itself when the timer is destroyed, for instance along with the
// application object that owns it.
QPointer<QTimer> QueltaWatchdogService::_timer;
std::optional<QDateTime> QueltaWatchdogService::_lastConnectAt;
quint64 QueltaWatchdogService::_generation = 0;
// A count and not a flag, so that overlapping own calls do not end each other's mark.
int QueltaWatchdogService::_ownCalls = 0;

namespace {
// The Quelta plan follows the session: before a sign-out brings the tunnel
// down, a Quelta connect still in flight is cancelled (it takes its own
// tunnel down when it ends) and the watchdog stops, so no tick brings the
// tunnel back while the login page shows.
[[maybe_unused]] const bool followsSignOut = [] {
    SignOut::beforeTunnelDown([]() -> QCoro::Task<void> {
        // The pending connect is cancelled before the wait below, so it is already marked when
        // monitoring stops.
        QueltaConn::cancelPendingConnect();
        co_await QueltaWatchdogService::stopMonitoring();
    });
    return true;
}();
} // namespace

namespace {

// Preference keys of the watched session; the two configuration texts go to
// the protected storage only.
const QString kDesired = QStringLiteral("quelta_watchdog_desired");
const QString kDeviceId = QStringLiteral("quelta_watchdog_device_id");
const QString kClientId = QStringLiteral("quelta_watchdog_client_id");
const QString kConfText = QStringLiteral("quelta_watchdog_conf_text");
const QString kWatchdogServerIp = QStringLiteral("quelta_watchdog_server_ip");
const QString kWatchdogServerPort = QStringLiteral("quelta_watchdog_server_port");
const QString kConnectedAt = QStringLiteral("quelta_watchdog_connected_at_ms");
const QString kLocalIp = QStringLiteral("quelta_watchdog_local_ip");
const QString kLastDeviceId = QStringLiteral("quelta_last_device_id");
const QString kLastClientId = QStringLiteral("quelta_last_client_id");
const QString kLastConfText = QStringLiteral("quelta_last_conf_text");

Broadcast<QueltaWatchdogState> &stream() {
    // Built on first use, so code that runs during static initialization can already reach it.
    static Broadcast<QueltaWatchdogState> b(Delivery::Immediate, false);
    return b;
}

} // namespace

QString queltaWatchdogStateName(QueltaWatchdogState s) {
    switch (s) {
    case QueltaWatchdogState::idle:
        return QStringLiteral("idle");
    case QueltaWatchdogState::monitoring:
        return QStringLiteral("monitoring");
    case QueltaWatchdogState::checkingWithoutTunnel:
        return QStringLiteral("checkingWithoutTunnel");
    case QueltaWatchdogState::recovering:
        return QStringLiteral("recovering");
    case QueltaWatchdogState::networkLost:
        return QStringLiteral("networkLost");
    case QueltaWatchdogState::vpnBroken:
        return QStringLiteral("vpnBroken");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new state lacks a name.
    return QStringLiteral("idle");
}

SessionInfo SessionInfo::copyWith(const QString &conf, const QDateTime &at, const std::optional<QString> &ip,
                                  std::optional<int> port) const {
    // Starts from a full copy, so the ids and localIp carry over; an absent ip or port keeps the
    // old one.
    SessionInfo s = *this;
    s.confText = conf;
    s.connectedAt = at;
    if (ip) s.serverIp = *ip;
    if (port) s.serverPort = *port;
    return s;
}

Broadcast<QueltaWatchdogState> &QueltaWatchdogService::stateStream() {
    return stream();
}

void QueltaWatchdogService::setOutside(Outside o) {
    outside() = std::move(o);
}

void QueltaWatchdogService::_setState(QueltaWatchdogState s) {
    // The state is stored before it is published, so a listener that reads it while being notified
    // finds the new value. Setting the same state again publishes again.
    _state = s;
    stream().publish(s);
}

bool QueltaWatchdogService::_stillWanted(quint64 generation) {
    // Callers pass the number they read before waiting. The flag and session alone would not do:
    // with 4 read, a stop and a new start make both look valid again, but the number is then 6.
    return generation == _generation && _desired && _session.has_value();
}

// The watchdog's own tunnel calls must not count as "somebody else changed
// the tunnel": the hook is told synchronously when the call starts, so the
// mark only needs to cover the call's start.
QCoro::Task<void> QueltaWatchdogService::_ownTunnelCall(std::function<QCoro::Task<void>()> call) {
    ++_ownCalls;
    std::optional<QCoro::Task<void>> task;
    try {
        // A QCoro task starts running as soon as it is called, up to its first suspension, so the
        // hook fires inside this line while the count is raised.
        task.emplace(call());
    } catch (...) {
        // Without this, a call that throws at once would leave the count above 0, and the hook
        // would then ignore every outside change.
        --_ownCalls;
        throw;
    }
    // Lowered before the wait, so a change somebody else makes while this call is still running is
    // recognised as foreign.
    --_ownCalls;
    co_await std::move(*task);
}

void QueltaWatchdogService::_ensureTimer() {
    // A running timer is left alone, so starting again for another client does not push back the
    // next tick.
    if (_timer && _timer->isActive()) return;
    if (!_timer) {
        _timer = new QTimer(QCoreApplication::instance());
        // Connected only when the timer is created; connecting at each start would run several
        // checks per tick.
        QObject::connect(_timer, &QTimer::timeout, [] { launch(_check()); });
    }
    _timer->start(Durations::get().queltaWatchdogTick);
}

QCoro::Task<void> QueltaWatchdogService::startMonitoring(qint64 clientId, QString confText,
                                                         std::optional<QString> localIp) {
    _ensureTimer();
    const auto endpoint = VeldraVpnService::parseEndpoint(confText);
    ++_generation; // a recovery of an earlier session ends at its next checkpoint
    _desired = true;
    _recovering = false;
    _failureCounter = 0;
    _lastConnectAt = QDateTime::currentDateTime();
    NotificationService::recordSuccess();
    SessionInfo s;
    s.deviceId = QueltaDevice::id;
    s.clientId = clientId;
    s.confText = confText;
    // A configuration without a readable endpoint is still watched, with an empty address and port
    // 0.
    s.serverIp = endpoint ? endpoint->ip : QString();
    s.serverPort = endpoint ? endpoint->port : 0;
    // Uses the same instant as _lastConnectAt, so the two agree at the start of a session.
    s.connectedAt = *_lastConnectAt;
    s.localIp = localIp;
    _session = s;
    AppLogService::i(
        logTag,
        QStringLiteral("Started monitoring — clientId=%1 deviceId=%2").arg(clientId).arg(QueltaDevice::id));
    AppLogService::queltaDeviceId = QueltaDevice::id;
    AppLogService::queltaClientId = clientId;
    // Memory is complete by now, so listeners see a full session, although it has yet to be
    // written to storage.
    _setState(QueltaWatchdogState::monitoring);
    co_await _persistSession();
}

QCoro::Task<void> QueltaWatchdogService::stopMonitoring() {
    // Everything in memory changes before the first wait, so a tick or a
    // recovery that resumes later already sees the stop.
    AppLogService::i(logTag,
                     QStringLiteral("Stopped monitoring — user disconnected (clientId=%1)")
                         .arg(_session ? QString::number(_session->clientId) : QStringLiteral("null")));
    AppLogService::queltaDeviceId.reset();
    AppLogService::queltaClientId.reset();
    if (_timer) {
        _timer->stop();
        // Deletion waits for the event loop, so the timer is not destroyed while its own timeout
        // may still be being delivered. Clearing the pointer at once makes a following start
        // create a new timer.
        _timer->deleteLater();
        _timer = nullptr;
    }
    ++_generation;
    _desired = false;
    _recovering = false;
    _failureCounter = 0;
    _session.reset();
    _setState(QueltaWatchdogState::idle);
    co_await _clearSession();
}

QCoro::Task<void> QueltaWatchdogService::_persistSession() {
    if (!_session) co_return;
    // A copy, because a stop during the wait on protected storage empties _session while the lines
    // after it still need the values.
    const SessionInfo s = *_session;
    PreferencesStore &prefs = Platform::prefs();
    prefs.setBool(kDesired, true);
    prefs.setInt(kDeviceId, s.deviceId);
    prefs.setInt(kClientId, s.clientId);
    // The configuration holds the client's private key: protected storage
    // only. A refused write is logged; nothing goes to the preferences file.
    const bool stored = co_await Platform::secrets().write(kConfText, s.confText);
    if (!stored)
        AppLogService::e(logTag, QStringLiteral("Secure storage refused the configuration — not kept"));
    prefs.setString(kWatchdogServerIp, s.serverIp);
    prefs.setInt(kWatchdogServerPort, s.serverPort);
    prefs.setInt(kConnectedAt, s.connectedAt.toMSecsSinceEpoch());
    // Removing the key matters when no address is known: otherwise the address of an earlier
    // session would be resumed with this one.
    if (s.localIp)
        prefs.setString(kLocalIp, *s.localIp);
    else
        prefs.remove(kLocalIp);
    prefs.setInt(kLastDeviceId, s.deviceId);
    prefs.setInt(kLastClientId, s.clientId);
    // No second copy of the configuration ("quelta_last_conf_text"): nothing
    // reads it, and a private key is kept only where it is needed.
}

QCoro::Task<void> QueltaWatchdogService::_clearSession() {
    PreferencesStore &prefs = Platform::prefs();
    // The last device and client ids are not in this list, so they outlive the session.
    for (const QString &key :
         {kDesired, kDeviceId, kClientId, kWatchdogServerIp, kWatchdogServerPort, kConnectedAt, kLocalIp})
        prefs.remove(key);
    co_await Platform::secrets().remove(kConfText);
    // A copy an earlier version left behind goes too.
    co_await Platform::secrets().remove(kLastConfText);
}

QString QueltaWatchdogService::patchConfForSplitTunnel(const QString &conf,
                                                       const std::optional<QString> &localIp) {
    // LAN route first, then the tunnel's own subnet; either may be missing.
    QStringList routes;
    if (localIp && !localIp->isEmpty()) {
        QString why;
        // Same rule as the connect's: the user's own LAN keeps its route.
        if (const auto lan = OwnNetworks::splitLanRoute(*localIp, OwnNetworks::current(), &why)) {
            routes << lan->route;
            if (lan->overlapping)
                AppLogService::w(logTag, QStringLiteral("Split tunnel: the server's LAN %1 is also this "
                                                        "computer's network; only %2 goes through the tunnel")
                                             .arg(*lan->overlapping, lan->route));
        } else {
            AppLogService::w(logTag,
                             QStringLiteral("Split tunnel: LAN route skipped (") + why + QLatin1Char(')'));
        }
    }
    if (const auto vpn = _extractVpnSubnet(conf)) routes << *vpn;
    // WireGuard counts this in seconds: a packet every 25 s keeps NAT mappings open while the
    // tunnel is quiet.
    QList<QPair<QString, QString>> overrides{{QStringLiteral("PersistentKeepalive"), QStringLiteral("25")}};
    // With no route found, AllowedIPs is not overridden and the configuration keeps its own value;
    // an empty list would route nothing to the peer.
    if (!routes.isEmpty())
        overrides.append({QStringLiteral("AllowedIPs"), routes.join(QStringLiteral(", "))});
    print(QStringLiteral("[SplitTunnel] AllowedIPs → ") +
          (routes.isEmpty() ? QStringLiteral("(sin cambios)") : routes.join(QStringLiteral(", "))));
    return _patchSection(conf, overrides);
}

QString QueltaWatchdogService::_patchSection(const QString &conf,
                                             const QList<QPair<QString, QString>> &overrides) {
    // Same rewrite as the connect's: keys in any case, replaced in place.
    return WgConfText::patchPeerSections(conf, overrides);
}

std::optional<QString> QueltaWatchdogService::_extractVpnSubnet(const QString &conf) {
    return WgConfText::tunnelSubnet(conf);
}

QCoro::Task<bool> QueltaWatchdogService::resumeIfLeftUp() {
    // A session already being watched must not be replaced by the saved one.
    if (_desired) co_return false;
    PreferencesStore &prefs = Platform::prefs();
    const std::optional<qint64> clientId = prefs.getInt(kClientId);
    // Without the saved mark or a client id there is nothing to resume, and storage is left as it
    // is.
    if (!prefs.getBool(kDesired).value_or(false) || !clientId) co_return false;
    const std::optional<QString> token = co_await AuthService::getToken();
    const std::optional<SavedVpnSession> saved = co_await VpnPrefs::loadSession();
    const std::optional<QString> conf = co_await Platform::secrets().read(kConfText);
    // Only the Quelta plan's own tunnel, of this client, with a session.
    const bool ours = saved && saved->country == kWatchdogServiceTag && saved->sessionId == *clientId;
    // If any one of these is missing, the saved session cannot be resumed, so it is erased and the
    // next start does not try it again.
    if (!token || !ours || !conf || conf->trimmed().isEmpty()) {
        co_await _clearSession();
        co_return false;
    }
    const bool up = co_await tunnelUp();
    // _desired is read again because a connect may have begun monitoring during the waits above.
    // The saved data then belongs to that new session and must not be erased.
    if (!up || _desired) {
        if (!_desired) co_await _clearSession();
        co_return false;
    }
    AppLogService::i(
        logTag,
        QStringLiteral("Tunnel left up by an earlier run — watching it again (clientId=%1)").arg(*clientId));
    // The session counts as connected from now; the saved connection time is not restored.
    co_await startMonitoring(*clientId, *conf, prefs.getString(kLocalIp));
    co_return true;
}

void QueltaWatchdogService::installTunnelHook() {
    VeldraVpnService::beforeChange = [](const std::optional<QString> &tag) {
        // The order of these checks matters: the watchdog's own calls and the Quelta connect must
        // return before the lines that cancel and stop, or they would end themselves.
        if (_ownCalls > 0) return;                      // the watchdog's own test, restore or recovery
        if (tag && *tag == kWatchdogServiceTag) return; // the Quelta plan's own connect
        // Done even when nothing is being watched, since a connect can be in flight before
        // monitoring starts.
        QueltaConn::cancelPendingConnect();
        if (!_desired && !_session) return;
        AppLogService::i(logTag, tag ? QStringLiteral("Tunnel taken over (%1) — watchdog stops").arg(*tag)
                                     : QStringLiteral("Tunnel brought down — watchdog stops"));
        // Not waited for, but the task runs at once up to its first wait, so the in-memory state
        // is already stopped when the hook returns.
        launch(stopMonitoring());
    };
}

void QueltaWatchdogService::resetForTests() {
    if (_timer) {
        _timer->stop();
        // Deleted at once, unlike in stopMonitoring, so no timer is left for the event loop to
        // clear.
        delete _timer.data();
    }
    _timer = nullptr;
    // Raised and not set back to 0: a coroutine left from an earlier test could otherwise find its
    // old number valid again. Stored preferences and secrets are not touched here.
    ++_generation;
    _state = QueltaWatchdogState::idle;
    _desired = false;
    _recovering = false;
    _checking = false;
    _failureCounter = 0;
    _session.reset();
    _lastConnectAt.reset();
    _ownCalls = 0;
    // Puts a default-made Outside back in place of the one a test gave to setOutside.
    outside() = Outside{};
}
