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
#include "support/app_log_service.h"
#include "system/notification_service.h"
#include "tunnel/own_networks.h"
#include "tunnel/status.h"
#include "tunnel/veldra_settings_prefs.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/wg_conf_text.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <cstdio>

const QString QueltaWatchdogService::logTag = QStringLiteral("Watchdog");

QueltaWatchdogState QueltaWatchdogService::_state = QueltaWatchdogState::idle;
bool QueltaWatchdogService::_desired = false;
bool QueltaWatchdogService::_recovering = false;
bool QueltaWatchdogService::_checking = false;
int QueltaWatchdogService::_failureCounter = 0;
std::optional<SessionInfo> QueltaWatchdogService::_session;
QPointer<QTimer> QueltaWatchdogService::_timer;
std::optional<QDateTime> QueltaWatchdogService::_lastConnectAt;
quint64 QueltaWatchdogService::_generation = 0;
int QueltaWatchdogService::_ownCalls = 0;

namespace {
// The Quelta plan follows the session: before a sign-out brings the tunnel
// down, a Quelta connect still in flight is cancelled (it takes its own
// tunnel down when it ends) and the watchdog stops, so no tick brings the
// tunnel back while the login page shows.
[[maybe_unused]] const bool followsSignOut = [] {
    SignOut::beforeTunnelDown([]() -> QCoro::Task<void> {
        QueltaConn::cancelPendingConnect();
        co_await QueltaWatchdogService::stopMonitoring();
    });
    return true;
}();
} // namespace

namespace {

const QString kWatchdogServiceTag = QStringLiteral("Quelta");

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

QueltaWatchdogService::Outside &outside() {
    static QueltaWatchdogService::Outside o;
    return o;
}

Broadcast<QueltaWatchdogState> &stream() {
    static Broadcast<QueltaWatchdogState> b(Delivery::Immediate, false);
    return b;
}

// The console lines of the watchdog ("[Quelta Watchdog] …").
void print(const QString &line) {
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
void say(const QString &text) {
    print(QStringLiteral("[Quelta Watchdog] ") + text);
}

QCoro::Task<bool> realTunnelUp() {
    co_return co_await VeldraVpnService::isConnected();
}
QCoro::Task<void> realTunnelConnect(QString conf, qint64 clientId) {
    co_await VeldraVpnService::connect(conf, kWatchdogServiceTag, clientId);
}
QCoro::Task<void> realTunnelDisconnect() {
    co_await VeldraVpnService::disconnect();
}
QCoro::Task<bool> realInternet() {
    co_return co_await hasInternetConnection();
}

// A GET on the direct path (the tunnel helper sends it past the tunnel and
// its block). Where the plug-in cannot probe that way, the ordinary probe
// over the current route stands in: it never opens anything either.
QCoro::Task<bool> realDirect(QString url, std::function<QCoro::Task<bool>()> fallback) {
    bool unsupported = false;
    try {
        const std::optional<int> status =
            co_await VeldraVpnService::probeDirect(url, Durations::get().queltaPing);
        co_return status.has_value() && *status >= 200 && *status <= 399;
    } catch (...) {
        unsupported = true;
    }
    if (unsupported) co_return co_await fallback();
    co_return false;
}

QCoro::Task<bool> backEnd() {
    if (outside().backEnd) co_return co_await outside().backEnd();
    co_return co_await QueltaWatchdogService::_pingReachable();
}
QCoro::Task<bool> internet() {
    if (outside().internet) co_return co_await outside().internet();
    co_return co_await realInternet();
}
QCoro::Task<bool> tunnelUp() {
    if (outside().tunnelUp) co_return co_await outside().tunnelUp();
    co_return co_await realTunnelUp();
}
QCoro::Task<bool> backEndDirect() {
    if (outside().backEndDirect) co_return co_await outside().backEndDirect();
    const std::function<QCoro::Task<bool>()> fallback = backEnd;
    co_return co_await realDirect(Http::apiUrl(QStringLiteral("/api/ping/")).toString(), fallback);
}
QCoro::Task<bool> internetDirect() {
    if (outside().internetDirect) co_return co_await outside().internetDirect();
    const std::function<QCoro::Task<bool>()> fallback = internet;
    co_return co_await realDirect(Platform::settings().connectivityCheckUrl, fallback);
}

// Something answers over the current route (through the tunnel when it is
// up): the back end, else the general internet probes (a back-end outage
// alone must not read as a dead tunnel).
QCoro::Task<bool> passesThroughTunnel() {
    const bool back = co_await backEnd();
    if (back) co_return true;
    co_return co_await internet();
}

// The same question on the direct path.
QCoro::Task<bool> answersDirect() {
    const bool back = co_await backEndDirect();
    if (back) co_return true;
    co_return co_await internetDirect();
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
    return QStringLiteral("idle");
}

SessionInfo SessionInfo::copyWith(const QString &conf, const QDateTime &at, const std::optional<QString> &ip,
                                  std::optional<int> port) const {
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
    _state = s;
    stream().publish(s);
}

bool QueltaWatchdogService::_stillWanted(quint64 generation) {
    return generation == _generation && _desired && _session.has_value();
}

// The watchdog's own tunnel calls must not count as "somebody else changed
// the tunnel": the hook is told synchronously when the call starts, so the
// mark only needs to cover the call's start.
QCoro::Task<void> QueltaWatchdogService::_ownTunnelCall(std::function<QCoro::Task<void>()> call) {
    ++_ownCalls;
    std::optional<QCoro::Task<void>> task;
    try {
        task.emplace(call());
    } catch (...) {
        --_ownCalls;
        throw;
    }
    --_ownCalls;
    co_await std::move(*task);
}

namespace {
QCoro::Task<void> connectAsQuelta(QString conf, qint64 clientId) {
    if (outside().tunnelConnect)
        co_await outside().tunnelConnect(conf, clientId);
    else
        co_await realTunnelConnect(conf, clientId);
}
QCoro::Task<void> disconnectTunnel() {
    if (outside().tunnelDisconnect)
        co_await outside().tunnelDisconnect();
    else
        co_await realTunnelDisconnect();
}
} // namespace

void QueltaWatchdogService::_ensureTimer() {
    if (_timer && _timer->isActive()) return;
    if (!_timer) {
        _timer = new QTimer(QCoreApplication::instance());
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
    s.serverIp = endpoint ? endpoint->ip : QString();
    s.serverPort = endpoint ? endpoint->port : 0;
    s.connectedAt = *_lastConnectAt;
    s.localIp = localIp;
    _session = s;
    AppLogService::i(
        logTag,
        QStringLiteral("Started monitoring — clientId=%1 deviceId=%2").arg(clientId).arg(QueltaDevice::id));
    AppLogService::queltaDeviceId = QueltaDevice::id;
    AppLogService::queltaClientId = clientId;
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
    for (const QString &key :
         {kDesired, kDeviceId, kClientId, kWatchdogServerIp, kWatchdogServerPort, kConnectedAt, kLocalIp})
        prefs.remove(key);
    co_await Platform::secrets().remove(kConfText);
    // A copy an earlier version left behind goes too.
    co_await Platform::secrets().remove(kLastConfText);
}

QCoro::Task<bool> QueltaWatchdogService::_pingReachable() {
    try {
        HttpHeaders h;
        h.add("Cache-Control", "no-cache").add("Connection", "close");
        const HttpResponse res =
            co_await Http::get(Http::apiUrl(QStringLiteral("/api/ping/")), h, Durations::get().queltaPing);
        co_return res.status >= 200 && res.status <= 399;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> QueltaWatchdogService::_check() {
    if (!_desired || _recovering || _checking) co_return;
    _checking = true;
    const auto doneChecking = qScopeGuard([] { _checking = false; });
    const quint64 gen = _generation;
    try {
        if (_state == QueltaWatchdogState::networkLost) {
            co_await _checkNetworkBack(gen);
            co_return;
        }
        // The transitional states end by themselves; a failed recovery
        // (`recovering` or `vpnBroken` with no recovery running) is retried.
        if (_state == QueltaWatchdogState::idle || _state == QueltaWatchdogState::checkingWithoutTunnel)
            co_return;
        if (_state == QueltaWatchdogState::monitoring && _lastConnectAt &&
            _lastConnectAt->msecsTo(QDateTime::currentDateTime()) <
                Durations::get().queltaPostConnectGrace.count()) {
            say(QStringLiteral("Within post-connect grace, skipping check"));
            co_return;
        }
        co_await _checkTunnel(gen);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        say(QStringLiteral("Check error: ") + error);
        AppLogService::e(logTag, QStringLiteral("Periodic check error"), error);
    }
}

// Only the back-end ping, on the direct path: the tunnel is left as it is
// (the helper's block holds, nothing goes out in clear) until the network is
// back.
QCoro::Task<void> QueltaWatchdogService::_checkNetworkBack(quint64 gen) {
    const bool answers = co_await backEndDirect();
    if (!_stillWanted(gen)) co_return;
    if (answers) {
        say(QStringLiteral("Network restored → recovering"));
        AppLogService::i(logTag, QStringLiteral("Network restored — launching recovery"));
        launch(_recover());
    }
}

// The tunnel is up (its handshake is fresh: the helper reports "connected"
// only then) and the back end or, failing it, the internet answers through
// it: it is doing its job and stays. A tunnel that is gone is recovered; one
// that carries nothing is judged on the direct path.
QCoro::Task<void> QueltaWatchdogService::_checkTunnel(quint64 gen) {
    const bool up = co_await tunnelUp();
    if (!_stillWanted(gen)) co_return;
    if (!up) {
        say(QStringLiteral("WG tunnel dropped externally → recovering"));
        AppLogService::w(logTag, QStringLiteral("Tunnel dropped externally — launching recovery"));
        launch(_recover());
        co_return;
    }
    const bool backOk = co_await backEnd();
    if (!_stillWanted(gen)) co_return;
    bool passes = backOk;
    if (!backOk) {
        passes = co_await internet();
        if (!_stillWanted(gen)) co_return;
        if (passes) {
            say(QStringLiteral("Back end silent, internet answers through the tunnel → keeping it"));
            AppLogService::w(logTag, QStringLiteral("Back end unreachable — tunnel works, kept up"));
        }
    }
    if (passes) {
        _failureCounter = 0;
        if (_state != QueltaWatchdogState::monitoring) {
            // The tunnel works again although no recovery of ours brought it back.
            NotificationService::recordSuccess();
            _setState(QueltaWatchdogState::monitoring);
        }
        co_return;
    }
    co_await _checkWithoutTunnel(gen);
}

// Nothing passes through the tunnel. Whether the tunnel or the network is at
// fault is asked on the direct path, past the tunnel, by probes the tunnel
// helper sends itself: the block stays up for every other packet.
QCoro::Task<void> QueltaWatchdogService::_checkWithoutTunnel(quint64 gen) {
    say(QStringLiteral("No internet with tunnel → checking without"));
    _setState(QueltaWatchdogState::checkingWithoutTunnel);
    const bool direct = co_await answersDirect();
    if (!_stillWanted(gen)) co_return;
    if (direct) {
        say(QStringLiteral("Tunnel was broken → recovering"));
        AppLogService::w(logTag, QStringLiteral("Tunnel broken (internet OK without it) — recovering"));
        launch(_recover());
        co_return;
    }
    _enterNetworkLost();
}

// Nothing answers on the direct path either: the network is out, not the
// tunnel. Whether or not the system still reports a network, nothing is
// counted and the user is not told the tunnel broke; the tunnel is not
// touched (its block keeps every application's traffic in) and only the
// back-end ping runs until the network is back.
void QueltaWatchdogService::_enterNetworkLost() {
    say(QStringLiteral("No internet at all → network_lost"));
    AppLogService::w(logTag, QStringLiteral("No internet without tunnel either — network lost"));
    _setState(QueltaWatchdogState::networkLost);
}

QCoro::Task<void> QueltaWatchdogService::_recover() {
    if (_recovering || !_session) co_return;
    const quint64 gen = _generation;
    // After the notification the state stays broken until a success.
    const bool wasBroken = _state == QueltaWatchdogState::vpnBroken;
    _recovering = true;
    _setState(QueltaWatchdogState::recovering);
    const SessionInfo s = *_session;
    // Every way out clears the flag, unless a stop or a new start has taken
    // over meanwhile (their own flags are theirs).
    const auto clearFlag = qScopeGuard([gen] {
        if (gen == _generation) _recovering = false;
    });
    std::optional<QString> failure;
    try {
        // Signed out by a path that did not stop us (the session simply
        // ended): the login page shows, nothing may come back up.
        const std::optional<QString> token = co_await AuthService::getToken();
        if (!_stillWanted(gen)) co_return;
        if (!token) {
            AppLogService::w(logTag, QStringLiteral("No session — watchdog stops instead of reconnecting"));
            co_await stopMonitoring();
            co_return;
        }
        if (_failureCounter >= 1) {
            say(QStringLiteral("Cooldown before retry #%1...").arg(_failureCounter));
            co_await sleepFor(Durations::get().queltaRecoveryCooldown);
            if (!_stillWanted(gen)) co_return;
        }
        co_await _reconnect(s, gen);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // A failed recovery (handled outside the handler: it awaits).
    if (!failure || gen != _generation) co_return; // succeeded, or stopped / restarted meanwhile
    co_await _recoveryFailed(*failure, gen, wasBroken);
}

// The configuration to reconnect with: a fresh one from the back end, else
// the stored one; the local address with it.
QCoro::Task<QueltaWatchdogService::RecoveryConf> QueltaWatchdogService::_recoveryConf(SessionInfo s) {
    say(QStringLiteral("Fetching fresh conf (attempt %1)…").arg(_failureCounter + 1));
    RecoveryConf out;
    std::optional<QString> freshLocal;
    try {
        const QueltaClientConf answer = co_await QueltaClientService::fetchClientConf(s.clientId);
        out.conf = answer.conf;
        freshLocal = answer.localIp;
        say(QStringLiteral("Fresh conf obtained."));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        say(QStringLiteral("Could not fetch fresh conf (%1) — using stored conf.").arg(error));
        AppLogService::w(logTag,
                         QStringLiteral("Could not fetch fresh conf — using stored conf (%1)").arg(error));
        out.conf = s.confText;
    }
    out.localIp = freshLocal ? freshLocal : s.localIp;
    co_return out;
}

// A replacing connect with the configuration of `_recoveryConf`, judged by
// the traffic that passes; a success becomes the new session. Throws when
// the recovery failed.
QCoro::Task<void> QueltaWatchdogService::_reconnect(SessionInfo s, quint64 gen) {
    const RecoveryConf fresh = co_await _recoveryConf(s);
    if (!_stillWanted(gen)) co_return;
    QString conf = fresh.conf;
    const bool split = co_await VeldraSettingsPrefs::getQueltaSplitTunnel();
    if (split) conf = patchConfForSplitTunnel(conf, fresh.localIp);
    // The helper switches the running tunnel (or its block) to the new
    // configuration in place; the watchdog never takes the tunnel down to
    // recover it.
    say(QStringLiteral("Calling VeldraVpnService.connect..."));
    const auto call = [conf, s] { return connectAsQuelta(conf, s.clientId); };
    co_await _ownTunnelCall(call);
    say(QStringLiteral("VeldraVpnService.connect returned OK"));
    if (!_stillWanted(gen)) {
        // The user stopped while the tunnel came up: take it down again.
        try {
            co_await _ownTunnelCall(disconnectTunnel);
        } catch (...) {
        }
        co_return;
    }
    // Up is not enough: a handshake says nothing about the exit. The
    // recovery worked only when traffic passes through the new tunnel.
    const bool passes = co_await passesThroughTunnel();
    if (!_stillWanted(gen)) co_return;
    if (!passes) throw AppException(QStringLiteral("nothing passes through the new tunnel"));
    const auto endpoint = VeldraVpnService::parseEndpoint(conf);
    const QDateTime now = QDateTime::currentDateTime();
    _session = s.copyWith(conf, now, endpoint ? std::optional<QString>(endpoint->ip) : std::nullopt,
                          endpoint ? std::optional<int>(endpoint->port) : std::nullopt);
    co_await _persistSession();
    if (!_stillWanted(gen)) co_return;
    _failureCounter = 0;
    _recovering = false;
    _lastConnectAt = now;
    NotificationService::recordSuccess();
    _setState(QueltaWatchdogState::monitoring);
    say(QStringLiteral("✅ Recovery successful — failure counter reset to 0"));
    AppLogService::i(
        logTag,
        QStringLiteral("Recovery successful — failure counter reset to 0 — clientId=%1").arg(s.clientId));
}

// A recovery that failed: not counted when nothing answers past the tunnel
// either (the network is out, which no reconnect can cure); otherwise
// counted, and the seventh in a row notifies the user.
QCoro::Task<void> QueltaWatchdogService::_recoveryFailed(QString error, quint64 gen, bool wasBroken) {
    const bool direct = co_await answersDirect();
    if (gen != _generation) co_return;
    if (!direct) {
        _recovering = false;
        AppLogService::w(logTag, QStringLiteral("Recovery not counted: the network is out (%1)").arg(error));
        _enterNetworkLost();
        co_return;
    }
    ++_failureCounter;
    _recovering = false;
    say(QStringLiteral("❌ Recovery failed (attempt #%1/7): %2").arg(_failureCounter).arg(error));
    AppLogService::e(logTag, QStringLiteral("Recovery failed (attempt #%1/7)").arg(_failureCounter), error);
    const bool notified = co_await NotificationService::recordFailure();
    if (gen != _generation) co_return;
    if (notified) {
        _failureCounter = 0;
        AppLogService::w(logTag,
                         QStringLiteral("Notification sent after 7 consecutive failures — counter reset"));
        _setState(QueltaWatchdogState::vpnBroken);
    } else {
        // Not healthy until a recovery succeeds: the tray shows the truth.
        _setState(wasBroken ? QueltaWatchdogState::vpnBroken : QueltaWatchdogState::recovering);
    }
}

QString QueltaWatchdogService::patchConfForSplitTunnel(const QString &conf,
                                                       const std::optional<QString> &localIp) {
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
    QList<QPair<QString, QString>> overrides{{QStringLiteral("PersistentKeepalive"), QStringLiteral("25")}};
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
    if (_desired) co_return false;
    PreferencesStore &prefs = Platform::prefs();
    const std::optional<qint64> clientId = prefs.getInt(kClientId);
    if (!prefs.getBool(kDesired).value_or(false) || !clientId) co_return false;
    const std::optional<QString> token = co_await AuthService::getToken();
    const std::optional<SavedVpnSession> saved = co_await VpnPrefs::loadSession();
    const std::optional<QString> conf = co_await Platform::secrets().read(kConfText);
    // Only the Quelta plan's own tunnel, of this client, with a session.
    const bool ours = saved && saved->country == kWatchdogServiceTag && saved->sessionId == *clientId;
    if (!token || !ours || !conf || conf->trimmed().isEmpty()) {
        co_await _clearSession();
        co_return false;
    }
    const bool up = co_await tunnelUp();
    if (!up || _desired) {
        if (!_desired) co_await _clearSession();
        co_return false;
    }
    AppLogService::i(
        logTag,
        QStringLiteral("Tunnel left up by an earlier run — watching it again (clientId=%1)").arg(*clientId));
    co_await startMonitoring(*clientId, *conf, prefs.getString(kLocalIp));
    co_return true;
}

void QueltaWatchdogService::installTunnelHook() {
    VeldraVpnService::beforeChange = [](const std::optional<QString> &tag) {
        if (_ownCalls > 0) return;                      // the watchdog's own test, restore or recovery
        if (tag && *tag == kWatchdogServiceTag) return; // the Quelta plan's own connect
        QueltaConn::cancelPendingConnect();
        if (!_desired && !_session) return;
        AppLogService::i(logTag, tag ? QStringLiteral("Tunnel taken over (%1) — watchdog stops").arg(*tag)
                                     : QStringLiteral("Tunnel brought down — watchdog stops"));
        launch(stopMonitoring());
    };
}

void QueltaWatchdogService::resetForTests() {
    if (_timer) {
        _timer->stop();
        delete _timer.data();
    }
    _timer = nullptr;
    ++_generation;
    _state = QueltaWatchdogState::idle;
    _desired = false;
    _recovering = false;
    _checking = false;
    _failureCounter = 0;
    _session.reset();
    _lastConnectAt.reset();
    _ownCalls = 0;
    outside() = Outside{};
}
