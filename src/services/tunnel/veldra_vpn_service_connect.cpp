// Connecting and disconnecting the tunnel.

#include "tunnel/veldra_vpn_service.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/tunnel_plugin.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service_internal.h"
#include "tunnel/vpn_transition.h"

#include <QScopeGuard>

using namespace veldra_vpn_internal;

namespace {
// The tunnel's status for a clean-up decision: a failure counts as unknown.
QCoro::Task<TunnelStatus> statusOrUnknown() {
    // status() has already logged the failure, so it is dropped here. Since unknown is not
    // disconnected, callers go on to take the tunnel down rather than assume that it is gone.
    try {
        co_return co_await VeldraVpnService::status();
    } catch (...) {
    }
    co_return TunnelStatus::unknown;
}

// A missing identifier becomes an invalid QVariant in the log data, not a 0 that could pass for a
// real one.
QVariant optionalId(const std::optional<qint64> &id) {
    return id ? QVariant(*id) : QVariant();
}

// The plug-in lost its tunnel set-up (its service was reinstalled or
// restarted) and asks for "setupTunnel" again.
bool asksForTunnelSetup(const PluginException &e) {
    // The texts are lower-cased before the search, so this word must be lower case too. A message
    // like "call setupTunnel first" matches, as does a code "INVALID STATE".
    const QString setup = QStringLiteral("setuptunnel");
    return e.pluginMessage().value_or(QString()).toLower().contains(setup) ||
           detailsText(e.details()).toLower().contains(setup) ||
           e.code().toLower().contains(QStringLiteral("invalid state"));
}
} // namespace

// ---------------------------------------------------------------------------
// Connecting

QCoro::Task<void> VeldraVpnService::connect(QString conf, QString country, std::optional<qint64> sessionId) {
    // The callback runs before the transition begins. The lambda may capture by reference because
    // this coroutine's frame keeps the parameters alive until the awaited run ends.
    if (beforeChange) beforeChange(country);
    co_await VpnTransition::run([&] { return _connect(conf, country, sessionId); });
}

QCoro::Task<void> VeldraVpnService::_connect(QString conf, QString country, std::optional<qint64> sessionId) {
    // The guard belongs to the coroutine's body, so it fires when the body ends by return or
    // exception, not when it first suspends.
    const auto routesChanged = qScopeGuard(forgetKeptConnections); // however the connect ends
    const QVariant sid = optionalId(sessionId);
    std::exception_ptr failure;
    try {
        // This one prepared text is used for the log, the plug-in and the saved session. Preparing
        // it inside the try means that a failure here is logged like any other.
        const QString text = _ensurePersistentKeepalive(normalizeWireGuardConfig(conf));
        logInfo(QStringLiteral("connect() started"),
                {{QStringLiteral("country"), country},
                 {QStringLiteral("sessionId"), sid},
                 {QStringLiteral("providerBundleId"), Platform::settings().providerBundleId},
                 {QStringLiteral("tunnelName"), tunnelName}});
        // Needed only for the log entry; a configuration without an endpoint is not refused here,
        // and _saveSessionFromConf() parses the text again.
        const auto endpoint = parseEndpoint(text);
        logDebug(QStringLiteral("Parsed endpoint before connect"),
                 {{QStringLiteral("endpointIp"), endpoint ? QVariant(endpoint->ip) : QVariant()},
                  {QStringLiteral("endpointPort"), endpoint ? QVariant(endpoint->port) : QVariant()}});
        // A WireGuard configuration contains the private key, so the raw text must not be passed
        // to the log.
        logInfo(QStringLiteral("Normalized config before prepare/connect"),
                {{QStringLiteral("wireguard_conf"), sanitizeWireGuardConfigForLog(text)}});

        co_await _ensureReady();
        // Initialising may just have cached a service answer; the take-down decision below needs a
        // fresh one.
        _clearServiceCache();
        co_await _ensureTunnelReady();
        // A tunnel left up (or half up) by an earlier session is taken down
        // first, unless the plug-in switches configurations in place.
        co_await _takeDownUnlessReplaced();
        // The status checks of the take-down may have filled the cache with the old tunnel's
        // state.
        _clearServiceCache();

        logInfo(QStringLiteral("_wg.connect(cfg) starting (windows)"));
        const auto limit = Durations::get().pluginConnect;
        const QString limitText = timeoutMessage(QStringLiteral("connect"), limit);
        // C++ does not allow co_await inside a catch handler, so the handler only sets this flag
        // and the retry runs after it.
        bool setupAgain = false;
        try {
            co_await withTimeout(Platform::tunnel().connect(text), limit, limitText);
        } catch (const PluginException &e) {
            if (!asksForTunnelSetup(e)) throw;
            setupAgain = true;
        }
        if (setupAgain) {
            // Once only: a second refusal is a real failure.
            logInfo(QStringLiteral("connect requested setupTunnel again, retrying once (windows)"));
            // Without this reset _ensureTunnelReady() would skip the step. The plug-in itself is
            // not initialised again, because _initialized stays true.
            _tunnelSetupDone = false;
            co_await _ensureTunnelReady();
            co_await withTimeout(Platform::tunnel().connect(text), limit, limitText);
        }
        logInfo(QStringLiteral("_wg.connect(cfg) returned OK (windows)"));

        // The plug-in returning from connect is not taken as proof of a working tunnel. The
        // session is saved only after the status reads connected, so an attempt that never gets
        // there records no new session.
        co_await _waitUntilConnected();
        co_await _saveSessionFromConf(text, country, sessionId);
        logInfo(QStringLiteral("connect() finished successfully"),
                {{QStringLiteral("country"), country}, {QStringLiteral("sessionId"), sid}});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logError(QStringLiteral("connect() failed"), failure,
             {{QStringLiteral("country"), country}, {QStringLiteral("sessionId"), sid}});
    std::rethrow_exception(failure);
}

// Polls until the status reads connected or the deadline passes. The deadline is checked only
// between polls, so a slow status call can make the wait somewhat longer.
QCoro::Task<void> VeldraVpnService::_waitUntilConnected() {
    const auto deadline = std::chrono::steady_clock::now() + Durations::get().waitConnectedDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each poll asks the system service afresh.
        _clearServiceCache();
        // A status failure is not caught here: it ends the wait at once and fails the connect,
        // whereas _waitUntilDisconnected() takes it as an answer.
        const TunnelStatus polled = co_await status();
        if (polled == TunnelStatus::connected) {
            logInfo(QStringLiteral("_waitUntilConnected -> connected"));
            co_return;
        }
        co_await sleepFor(Durations::get().waitConnectedPoll);
    }
    // This last reading only feeds the log and the error text, for example
    // "status=TunnelStatus.connecting"; the outcome is already decided.
    const TunnelStatus last = co_await status();
    logError(QStringLiteral("_waitUntilConnected timeout"),
             {{QStringLiteral("finalStatus"), tunnelStatusName(last)}});
    throw AppException(
        QStringLiteral("WireGuard no quedó conectado (status=%1)").arg(tunnelStatusQualified(last)));
}

QCoro::Task<void> VeldraVpnService::_saveSessionFromConf(QString text, QString country,
                                                         std::optional<qint64> sessionId) {
    const auto endpoint = parseEndpoint(text);
    // A configuration without a usable endpoint still counts as a successful connect, and here a
    // missing sessionId is only logged.
    if (!endpoint || endpoint->ip.isEmpty()) {
        co_await VpnPrefs::saveCountry(country);
        logWarn(QStringLiteral("Endpoint could not be parsed. Only country was saved"),
                {{QStringLiteral("country"), country}, {QStringLiteral("sessionId"), optionalId(sessionId)}});
        co_return;
    }
    if (!sessionId) {
        // Nothing is written: a session without its identifier would be
        // taken for another session later.
        throw AppException(QStringLiteral("Session could not be saved: sessionId is missing"));
    }
    co_await VpnPrefs::saveSession(country, endpoint->ip, endpoint->port, *sessionId);
    logInfo(QStringLiteral("Session saved"), {{QStringLiteral("country"), country},
                                              {QStringLiteral("serverIp"), endpoint->ip},
                                              {QStringLiteral("serverPort"), endpoint->port},
                                              {QStringLiteral("sessionId"), *sessionId}});
}

QCoro::Task<void> VeldraVpnService::connectSelective(QStringList allowedApps, QString conf, QString country,
                                                     std::optional<qint64> sessionId) {
    // _connectSelective() goes through connect(), so the callback is told a second time with the
    // same country.
    if (beforeChange) beforeChange(country);
    co_await VpnTransition::run([&] { return _connectSelective(allowedApps, conf, country, sessionId); });
}

QCoro::Task<void> VeldraVpnService::_connectSelective(QStringList allowedApps, QString conf, QString country,
                                                      std::optional<qint64> sessionId) {
    std::exception_ptr failure;
    try {
        // connect() normalises this text once more, so normalising must leave an already
        // normalised text usable.
        const QString normalized = normalizeWireGuardConfig(conf);
        logInfo(QStringLiteral("connectSelective() started"),
                {{QStringLiteral("country"), country},
                 {QStringLiteral("sessionId"), optionalId(sessionId)},
                 {QStringLiteral("allowedAppsCount"), static_cast<int>(allowedApps.size())}});
        co_await _ensureReady();
        // The tunnel carries all traffic on this platform: the applications
        // are not applied.
        co_await connect(normalized, country, sessionId);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logError(QStringLiteral("connectSelective() failed"), failure,
             {{QStringLiteral("country"), country}, {QStringLiteral("sessionId"), optionalId(sessionId)}});
    std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Disconnecting

QCoro::Task<void> VeldraVpnService::disconnect() {
    // No service tag means a disconnect; the connects pass the country instead.
    if (beforeChange) beforeChange(std::nullopt);
    co_await VpnTransition::run([] { return _disconnect(); });
}

// Unlike _disconnectIfConnected(), this sends the disconnect whatever the status is and does not
// wait for the tunnel to report that it is down.
QCoro::Task<void> VeldraVpnService::_disconnect() {
    const auto routesChanged = qScopeGuard(forgetKeptConnections); // however the disconnect ends
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("disconnect() started"));
        co_await _ensureReady();
        _clearServiceCache();
        co_await _ensureTunnelReady();
        const auto limit = Durations::get().pluginDisconnect;
        co_await withTimeout(Platform::tunnel().disconnect(), limit,
                             timeoutMessage(QStringLiteral("disconnect"), limit));
        // Comes after the plug-in's acceptance, so a refused or timed-out disconnect keeps the
        // saved session.
        co_await VpnPrefs::clearSession();
        logInfo(QStringLiteral("disconnect() finished successfully"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logError(QStringLiteral("disconnect() failed"), failure);
    std::rethrow_exception(failure);
}

QCoro::Task<void> VeldraVpnService::disconnectIfConnected() {
    if (beforeChange) beforeChange(std::nullopt);
    co_await VpnTransition::run([] { return _disconnectIfConnected(); });
}

QCoro::Task<void> VeldraVpnService::abandonFailedConnect() {
    if (beforeChange) beforeChange(std::nullopt);
    co_await VpnTransition::run([] { return _disconnectIfConnected(true); });
}

// With keepBlock the plug-in is asked to give the connect up instead of disconnecting; the other
// steps are the same for both.
QCoro::Task<void> VeldraVpnService::_disconnectIfConnected(bool keepBlock) {
    co_await _ensureReady();
    const TunnelStatus current = co_await statusOrUnknown();
    // Nothing else happens in this case: a saved session is left as it is.
    if (current == TunnelStatus::disconnected) co_return;
    logInfo(keepBlock ? QStringLiteral("abandonFailedConnect -> tunnel not up (%1), giving the connect up")
                            .arg(tunnelStatusQualified(current))
                      : QStringLiteral("disconnectIfConnected -> tunnel not clean (%1), forcing disconnect")
                            .arg(tunnelStatusQualified(current)));
    // A failure is kept only for the warning below. Whether the tunnel went down is decided by
    // polling the status, not by this call's result.
    std::exception_ptr disconnectFailure;
    try {
        const auto limit = Durations::get().pluginDisconnect;
        // An if, not a conditional expression: g++ 12 destroys a task chosen
        // by ?: inside co_await twice.
        if (keepBlock)
            co_await withTimeout(Platform::tunnel().abandonConnect(), limit,
                                 timeoutMessage(QStringLiteral("disconnect"), limit));
        else
            co_await withTimeout(Platform::tunnel().disconnect(), limit,
                                 timeoutMessage(QStringLiteral("disconnect"), limit));
    } catch (...) {
        disconnectFailure = std::current_exception();
    }
    if (disconnectFailure)
        logWarn(QStringLiteral("disconnectIfConnected -> disconnect failed (continuamos)"),
                disconnectFailure);
    // Cleared even when the disconnect failed, and before the wait, so a timeout there does not
    // bring the old session back.
    co_await VpnPrefs::clearSession();
    co_await _waitUntilDisconnected();
    logInfo(QStringLiteral("disconnectIfConnected -> previous session cleared"));
}

QCoro::Task<void> VeldraVpnService::disconnectUnlessReplaceable() {
    // The connect that follows replaces the running tunnel itself.
    if (Platform::tunnel().replacesInPlace()) co_return;
    co_await disconnectIfConnected();
}

// Leaves one of two states for the connect that follows: the old tunnel is down, or it is still up
// or coming up and the plug-in will replace it. Either way a session that belonged to a tunnel not
// reported as disconnected is cleared.
QCoro::Task<void> VeldraVpnService::_takeDownUnlessReplaced() {
    if (Platform::tunnel().replacesInPlace()) {
        co_await _ensureReady();
        // An unreadable status becomes unknown, which skips the replacement branch and ends in the
        // ordinary take-down.
        const TunnelStatus current = co_await statusOrUnknown();
        if (current == TunnelStatus::disconnected) co_return;
        if (current == TunnelStatus::connected || current == TunnelStatus::connecting) {
            // Make-before-break: the old tunnel (and its kill switch) carries
            // the traffic until the new one is up. Its session is over.
            logInfo(QStringLiteral("connect -> replacing the running tunnel in place (%1)")
                        .arg(tunnelStatusQualified(current)));
            co_await VpnPrefs::clearSession();
            co_return;
        }
        // Going down or unreadable: nothing to switch from, take it down.
    }
    // _connect() already runs inside a transition, so this is a nested run.
    co_await VpnTransition::run([] { return _disconnectIfConnected(); });
}

QCoro::Task<void> VeldraVpnService::_waitUntilDisconnected() {
    const auto deadline = std::chrono::steady_clock::now() + Durations::get().waitDisconnectedDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        bool down = false;
        try {
            // co_await binds more tightly than ==, so the awaited status is what gets compared.
            // Connecting, disconnecting and unknown all keep the loop going.
            down = co_await status() == TunnelStatus::disconnected;
        } catch (...) {
            down = true; // no answer: the tunnel is taken to be down
        }
        if (down) co_return;
        co_await sleepFor(Durations::get().waitDisconnectedPoll);
    }
    TunnelStatus last = TunnelStatus::unknown;
    try {
        // Read only for the log and the message, for example "status=disconnecting"; even a
        // disconnected answer at this point ends in the exception.
        last = co_await status();
    } catch (...) {
        last = TunnelStatus::unknown;
    }
    logError(QStringLiteral("_waitUntilDisconnected timeout"),
             {{QStringLiteral("finalStatus"), tunnelStatusName(last)}});
    throw AppException(QStringLiteral("Túnel no quedó disconnected (status=%1)").arg(tunnelStatusName(last)));
}
