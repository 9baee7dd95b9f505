// The watchdog's check of the tunnel and its recovery.

#include "quelta/quelta_watchdog_service.h"

#include "account/sign_out.h"
#include "connectivity/utilities.h"
#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "platform/platform.h"
#include "quelta/quelta_client_service.h"
#include "quelta/quelta_watchdog_service_outside.h"
#include "support/app_log_service.h"
#include "system/notification_service.h"
#include "tunnel/veldra_vpn_service.h"
#include "tunnel/wg_conf_text.h"

#include <QScopeGuard>

using namespace quelta_watchdog_internal;

namespace {
void say(const QString &text) {
    print(QStringLiteral("[Quelta Watchdog] ") + text);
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
