#include "tunnel/veldra_vpn_service.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/shared_operation.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "platform/tunnel_plugin.h"
#include "tunnel/status.h"
#include "tunnel/throughput_history.h"
#include "tunnel/veldra_logger.h"
#include "tunnel/vpn_transition.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

const QString VeldraVpnService::tunnelName = QStringLiteral("veldra");
const QString VeldraVpnService::serviceName = QStringLiteral("QueltaVeldra");
const TunnelStats TunnelStats::zero{};

bool VeldraVpnService::_initialized = false;
std::shared_ptr<SharedOperation> VeldraVpnService::_initInFlight;
std::optional<bool> VeldraVpnService::_serviceRunningCache;
std::optional<std::chrono::steady_clock::time_point> VeldraVpnService::_serviceRunningCheckedAt;
bool VeldraVpnService::_tunnelSetupDone = false;
std::optional<bool> VeldraVpnService::_useWindowsServiceQuery;

namespace {
const QString kKeepaliveLine = QStringLiteral("PersistentKeepalive = 25");

// The tunnel log stores each entry before it returns, so the service writes
// without waiting on it (and never inside a co_await expression).
void logDebug(const QString &message, VeldraLogData data = {}) {
    VeldraLogger::debug(message, std::move(data));
}
void logInfo(const QString &message, VeldraLogData data = {}) {
    VeldraLogger::info(message, std::move(data));
}
void logWarn(const QString &message, const std::exception_ptr &e, VeldraLogData data = {}) {
    // C++ exceptions carry no stack trace; the error text names what failed.
    VeldraLogger::warn(message, std::move(data), errorText(e), std::nullopt);
}
void logError(const QString &message, const std::exception_ptr &e, VeldraLogData data = {}) {
    VeldraLogger::error(message, std::move(data), errorText(e), std::nullopt);
}
void logWarn(const QString &message, VeldraLogData data) {
    VeldraLogger::warn(message, std::move(data));
}
void logError(const QString &message, VeldraLogData data) {
    VeldraLogger::error(message, std::move(data));
}

QString timeoutMessage(const QString &call, std::chrono::milliseconds limit) {
    return QStringLiteral("WireGuard %1 timeout after %2 ms").arg(call).arg(limit.count());
}

// The tunnel's status for a clean-up decision: a failure counts as unknown.
QCoro::Task<TunnelStatus> statusOrUnknown() {
    try {
        co_return co_await VeldraVpnService::status();
    } catch (...) {
    }
    co_return TunnelStatus::unknown;
}

QVariant optionalId(const std::optional<qint64> &id) {
    return id ? QVariant(*id) : QVariant();
}

// Text of a plug-in error's details: "null" when there are none, JSON for
// maps and lists.
QString detailsText(const QVariant &details) {
    if (!details.isValid() || details.isNull()) return QStringLiteral("null");
    switch (details.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return QString::fromUtf8(QJsonDocument::fromVariant(details).toJson(QJsonDocument::Compact));
    default:
        return details.toString();
    }
}

// The plug-in's initialise reports this when the system could not switch IP
// forwarding back; the tunnel works regardless.
bool isPacketForwardingError(const PluginException &e) {
    const QString all =
        QStringList{e.code(), e.pluginMessage().value_or(QStringLiteral("null")), detailsText(e.details())}
            .join(QLatin1Char(' '))
            .toLower();
    return all.contains(QStringLiteral("could not stop packet forwarding"));
}

// The plug-in lost its tunnel set-up (its service was reinstalled or
// restarted) and asks for "setupTunnel" again.
bool asksForTunnelSetup(const PluginException &e) {
    const QString setup = QStringLiteral("setuptunnel");
    return e.pluginMessage().value_or(QString()).toLower().contains(setup) ||
           detailsText(e.details()).toLower().contains(setup) ||
           e.code().toLower().contains(QStringLiteral("invalid state"));
}

qint64 counterValue(const QVariantMap &map, const QString &key, const QString &fallbackKey) {
    QVariant v = map.value(key);
    if (!v.isValid() || v.isNull()) v = map.value(fallbackKey);
    if (!v.isValid() || v.isNull()) return 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return 0; // a real number's text ("12.0") is not an integer
    default: {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    }
}
// HTTP connections kept alive from before a tunnel change would send from
// the old address (or through a tunnel that is gone) and hang until their
// time-out: every change of the route starts them afresh.
void forgetKeptConnections() {
    Http::forgetKeptConnections();
}

} // namespace

// ---------------------------------------------------------------------------
// Status values

QString tunnelStatusName(TunnelStatus s) {
    switch (s) {
    case TunnelStatus::connecting:
        return QStringLiteral("connecting");
    case TunnelStatus::connected:
        return QStringLiteral("connected");
    case TunnelStatus::disconnecting:
        return QStringLiteral("disconnecting");
    case TunnelStatus::disconnected:
        return QStringLiteral("disconnected");
    case TunnelStatus::unknown:
        return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

QString tunnelStatusQualified(TunnelStatus s) {
    return QStringLiteral("TunnelStatus.") + tunnelStatusName(s);
}

TunnelStatus tunnelStatusFromText(const QString &text) {
    for (TunnelStatus s : {TunnelStatus::connecting, TunnelStatus::connected, TunnelStatus::disconnecting,
                           TunnelStatus::disconnected, TunnelStatus::unknown})
        if (text == tunnelStatusName(s)) return s;
    return TunnelStatus::unknown;
}

TunnelStats TunnelStats::fromMap(const QVariant &map) {
    if (map.typeId() != QMetaType::QVariantMap) return zero;
    const QVariantMap m = map.toMap();
    return {counterValue(m, QStringLiteral("rxBytes"), QStringLiteral("rx")),
            counterValue(m, QStringLiteral("txBytes"), QStringLiteral("tx"))};
}

Subscription TunnelStatusStream::listen(Listener fn, QObject *context) const {
    // Each listener keeps its own "last event", so one that subscribes late
    // still hears the next event even if it repeats an earlier one.
    auto last = std::make_shared<std::optional<QString>>();
    return Platform::tunnel().statusEvents().listen(
        [last, fn = std::move(fn)](const QString &text) {
            if (*last == text) return;
            if (*last == QLatin1String("connected"))
                forgetKeptConnections(); // the tunnel went away under them
            *last = text;
            fn(tunnelStatusFromText(text));
        },
        context);
}

// ---------------------------------------------------------------------------
// Initialisation

QCoro::Task<void> VeldraVpnService::init() {
    co_await VeldraLogger::ensureInitialized();
    if (_initialized) {
        logDebug(QStringLiteral("init() skipped: already initialized"));
        co_return;
    }
    if (_initInFlight) {
        logDebug(QStringLiteral("init() waiting for in-flight initialization"));
        co_await SharedOperation::wait(_initInFlight);
        co_return;
    }
    auto op = SharedOperation::start(_doInit());
    _initInFlight = op;
    std::exception_ptr failure;
    try {
        co_await SharedOperation::wait(op);
    } catch (...) {
        failure = std::current_exception();
    }
    if (_initInFlight == op) _initInFlight.reset();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> VeldraVpnService::_doInit() {
    std::exception_ptr failure;
    try {
        logInfo(QStringLiteral("nativeInit started"),
                {{QStringLiteral("platform"), Platform::system().platformWord()},
                 {QStringLiteral("tunnelName"), tunnelName},
                 {QStringLiteral("providerBundleId"), Platform::settings().providerBundleId}});
        bool running = false;
        try {
            running = co_await _isWindowsServiceRunning();
        } catch (...) {
            running = false;
        }
        // With the system service already running the plug-in is set up;
        // initialising again would restart the running tunnel.
        if (!running) {
            const auto limit = Durations::get().pluginInit;
            try {
                co_await withTimeout(Platform::tunnel().initialize(), limit,
                                     timeoutMessage(QStringLiteral("initialize"), limit));
            } catch (const PluginException &e) {
                if (!isPacketForwardingError(e)) throw;
            }
        }
        logInfo(QStringLiteral("nativeInit OK"));
        _initialized = true;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logError(QStringLiteral("init() failed"), failure);
    std::rethrow_exception(failure);
}

QCoro::Task<void> VeldraVpnService::_ensureReady() {
    if (!_initialized) co_await init();
}

QCoro::Task<void> VeldraVpnService::_ensureTunnelReady() {
    co_await init();
    if (!_tunnelSetupDone) {
        const auto limit = Durations::get().pluginSetupTunnel;
        QVariantMap args;
        args.insert(QStringLiteral("win32ServiceName"), serviceName);
        co_await withTimeout(Platform::tunnel().invoke(QStringLiteral("setupTunnel"), args), limit,
                             timeoutMessage(QStringLiteral("setupTunnel"), limit));
        _tunnelSetupDone = true;
    }
}

// ---------------------------------------------------------------------------
// System service query

void VeldraVpnService::setUseWindowsServiceQuery(std::optional<bool> windows) {
    _useWindowsServiceQuery = windows;
}

void VeldraVpnService::_clearServiceCache() {
    _serviceRunningCache.reset();
    _serviceRunningCheckedAt.reset();
}

QCoro::Task<bool> VeldraVpnService::_isWindowsServiceRunning() {
    const auto now = std::chrono::steady_clock::now();
    if (_serviceRunningCache && _serviceRunningCheckedAt &&
        now - *_serviceRunningCheckedAt < Durations::get().serviceQueryCache)
        co_return *_serviceRunningCache;

    const bool windows = _useWindowsServiceQuery.value_or(Platform::isWindows());
    const QString program = windows ? QStringLiteral("sc.exe") : TunneldPlugin::queryProgram();
    const QStringList args =
        windows ? QStringList{QStringLiteral("query"), serviceName} : TunneldPlugin::queryArguments();
    const auto limit = Durations::get().serviceQueryRun;
    ProcessResult result;
    try {
        // The runner bounds the run itself; the outer bound also covers a
        // program that is slow to start.
        result = co_await withTimeout(Platform::processes().run(program, args, limit), limit,
                                      QStringLiteral("service query timeout"));
    } catch (...) {
        co_return false;
    }
    if (!result.started || !result.finished) co_return false;
    const bool running = QString::fromLocal8Bit(result.stdOut).toUpper().contains(QStringLiteral("RUNNING"));
    _serviceRunningCache = running;
    _serviceRunningCheckedAt = now;
    co_return running;
}

// ---------------------------------------------------------------------------
// Status

QCoro::Task<TunnelStatus> VeldraVpnService::_resolveStatus() {
    const auto limit = Durations::get().pluginStatus;
    const QString text = co_await withTimeout(Platform::tunnel().status(), limit,
                                              timeoutMessage(QStringLiteral("status"), limit));
    const TunnelStatus reported = tunnelStatusFromText(text);
    if (reported == TunnelStatus::connected) co_return reported;
    bool running = false;
    try {
        running = co_await _isWindowsServiceRunning();
    } catch (...) {
        running = false;
    }
    co_return running ? TunnelStatus::connected : reported;
}

QCoro::Task<TunnelStatus> VeldraVpnService::status() {
    std::exception_ptr failure;
    try {
        if (!_initialized) co_await init();
        co_return co_await _resolveStatus();
    } catch (...) {
        failure = std::current_exception();
    }
    logError(QStringLiteral("status() failed"), failure);
    std::rethrow_exception(failure);
}

QCoro::Task<bool> VeldraVpnService::isConnected() {
    std::exception_ptr failure;
    try {
        const TunnelStatus current = co_await status();
        co_return current == TunnelStatus::connected;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarn(QStringLiteral("isConnected() fallback to false"), failure);
    co_return false;
}

TunnelStatusStream VeldraVpnService::statusStream() {
    return {};
}

bool VeldraVpnService::blocking() {
    try {
        return Platform::tunnel().blocking().value();
    } catch (const AppException &) {
        return false; // no plug-in installed: no block either
    }
}

Subscription VeldraVpnService::listenBlocking(std::function<void(bool)> fn, QObject *context) {
    try {
        return Platform::tunnel().blocking().listen([fn = std::move(fn)](const bool &on) { fn(on); },
                                                    context);
    } catch (const AppException &) {
        return {};
    }
}

// ---------------------------------------------------------------------------
// Connecting

QCoro::Task<void> VeldraVpnService::connect(QString conf, QString country, std::optional<qint64> sessionId) {
    if (beforeChange) beforeChange(country);
    co_await VpnTransition::run([&] { return _connect(conf, country, sessionId); });
}

QCoro::Task<void> VeldraVpnService::_connect(QString conf, QString country, std::optional<qint64> sessionId) {
    const auto routesChanged = qScopeGuard(forgetKeptConnections); // however the connect ends
    const QVariant sid = optionalId(sessionId);
    std::exception_ptr failure;
    try {
        const QString text = _ensurePersistentKeepalive(normalizeWireGuardConfig(conf));
        logInfo(QStringLiteral("connect() started"),
                {{QStringLiteral("country"), country},
                 {QStringLiteral("sessionId"), sid},
                 {QStringLiteral("providerBundleId"), Platform::settings().providerBundleId},
                 {QStringLiteral("tunnelName"), tunnelName}});
        const auto endpoint = parseEndpoint(text);
        logDebug(QStringLiteral("Parsed endpoint before connect"),
                 {{QStringLiteral("endpointIp"), endpoint ? QVariant(endpoint->ip) : QVariant()},
                  {QStringLiteral("endpointPort"), endpoint ? QVariant(endpoint->port) : QVariant()}});
        logInfo(QStringLiteral("Normalized config before prepare/connect"),
                {{QStringLiteral("wireguard_conf"), sanitizeWireGuardConfigForLog(text)}});

        co_await _ensureReady();
        _clearServiceCache();
        co_await _ensureTunnelReady();
        // A tunnel left up (or half up) by an earlier session is taken down
        // first, unless the plug-in switches configurations in place.
        co_await _takeDownUnlessReplaced();
        _clearServiceCache();

        logInfo(QStringLiteral("_wg.connect(cfg) starting (windows)"));
        const auto limit = Durations::get().pluginConnect;
        const QString limitText = timeoutMessage(QStringLiteral("connect"), limit);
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
            _tunnelSetupDone = false;
            co_await _ensureTunnelReady();
            co_await withTimeout(Platform::tunnel().connect(text), limit, limitText);
        }
        logInfo(QStringLiteral("_wg.connect(cfg) returned OK (windows)"));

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

QCoro::Task<void> VeldraVpnService::_waitUntilConnected() {
    const auto deadline = std::chrono::steady_clock::now() + Durations::get().waitConnectedDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each poll asks the system service afresh.
        _clearServiceCache();
        const TunnelStatus polled = co_await status();
        if (polled == TunnelStatus::connected) {
            logInfo(QStringLiteral("_waitUntilConnected -> connected"));
            co_return;
        }
        co_await sleepFor(Durations::get().waitConnectedPoll);
    }
    const TunnelStatus last = co_await status();
    logError(QStringLiteral("_waitUntilConnected timeout"),
             {{QStringLiteral("finalStatus"), tunnelStatusName(last)}});
    throw AppException(
        QStringLiteral("WireGuard no quedó conectado (status=%1)").arg(tunnelStatusQualified(last)));
}

QCoro::Task<void> VeldraVpnService::_saveSessionFromConf(QString text, QString country,
                                                         std::optional<qint64> sessionId) {
    const auto endpoint = parseEndpoint(text);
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
    if (beforeChange) beforeChange(country);
    co_await VpnTransition::run([&] { return _connectSelective(allowedApps, conf, country, sessionId); });
}

QCoro::Task<void> VeldraVpnService::_connectSelective(QStringList allowedApps, QString conf, QString country,
                                                      std::optional<qint64> sessionId) {
    std::exception_ptr failure;
    try {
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
    if (beforeChange) beforeChange(std::nullopt);
    co_await VpnTransition::run([] { return _disconnect(); });
}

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

QCoro::Task<void> VeldraVpnService::_disconnectIfConnected(bool keepBlock) {
    co_await _ensureReady();
    const TunnelStatus current = co_await statusOrUnknown();
    if (current == TunnelStatus::disconnected) co_return;
    logInfo(keepBlock ? QStringLiteral("abandonFailedConnect -> tunnel not up (%1), giving the connect up")
                            .arg(tunnelStatusQualified(current))
                      : QStringLiteral("disconnectIfConnected -> tunnel not clean (%1), forcing disconnect")
                            .arg(tunnelStatusQualified(current)));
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
    co_await VpnPrefs::clearSession();
    co_await _waitUntilDisconnected();
    logInfo(QStringLiteral("disconnectIfConnected -> previous session cleared"));
}

QCoro::Task<void> VeldraVpnService::disconnectUnlessReplaceable() {
    // The connect that follows replaces the running tunnel itself.
    if (Platform::tunnel().replacesInPlace()) co_return;
    co_await disconnectIfConnected();
}

QCoro::Task<void> VeldraVpnService::_takeDownUnlessReplaced() {
    if (Platform::tunnel().replacesInPlace()) {
        co_await _ensureReady();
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
    co_await VpnTransition::run([] { return _disconnectIfConnected(); });
}

QCoro::Task<void> VeldraVpnService::_waitUntilDisconnected() {
    const auto deadline = std::chrono::steady_clock::now() + Durations::get().waitDisconnectedDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        bool down = false;
        try {
            down = co_await status() == TunnelStatus::disconnected;
        } catch (...) {
            down = true; // no answer: the tunnel is taken to be down
        }
        if (down) co_return;
        co_await sleepFor(Durations::get().waitDisconnectedPoll);
    }
    TunnelStatus last = TunnelStatus::unknown;
    try {
        last = co_await status();
    } catch (...) {
        last = TunnelStatus::unknown;
    }
    logError(QStringLiteral("_waitUntilDisconnected timeout"),
             {{QStringLiteral("finalStatus"), tunnelStatusName(last)}});
    throw AppException(QStringLiteral("Túnel no quedó disconnected (status=%1)").arg(tunnelStatusName(last)));
}

// ---------------------------------------------------------------------------
// Counters and latency

QCoro::Task<TunnelStats> VeldraVpnService::getTunnelStats() {
    std::exception_ptr failure;
    try {
        QVariantMap args;
        args.insert(QStringLiteral("tunnelName"), tunnelName);
        const auto limit = Durations::get().pluginStats;
        const QVariant reply =
            co_await withTimeout(Platform::tunnel().invoke(QStringLiteral("getTunnelStats"), args), limit,
                                 timeoutMessage(QStringLiteral("getTunnelStats"), limit));
        const TunnelStats stats = TunnelStats::fromMap(reply);
        // The session's chart is drawn from these same readings.
        ThroughputHistory::record(stats);
        co_return stats;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarn(QStringLiteral("getTunnelStats failed"), failure);
    co_return TunnelStats::zero;
}

QCoro::Task<std::optional<int>> VeldraVpnService::probeDirect(QString url, std::chrono::milliseconds limit) {
    try {
        // The plug-in's own bound plus a margin for its socket: the helper
        // ends the probe itself at `limit`.
        const auto bound = limit + Durations::get().tunneldSocketConnect;
        const int status = co_await withTimeout(Platform::tunnel().probeDirect(url, limit), bound,
                                                timeoutMessage(QStringLiteral("probeDirect"), bound));
        co_return status;
    } catch (const PluginException &e) {
        if (e.code() == QLatin1String("unknown_method")) throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> VeldraVpnService::measureTcpLatencyMs() {
    const auto &settings = Platform::settings();
    QTcpSocket socket;
    async_detail::OnceSignal settled;
    QTimer limit;
    limit.setSingleShot(true);
    // Waits for connected OR an error, bounded: a refused connection must not
    // wait out the whole time-out.
    QObject::connect(&socket, &QTcpSocket::connected, &settled, [&settled] { settled.fire(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &settled, [&settled] { settled.fire(); });
    QObject::connect(&limit, &QTimer::timeout, &settled, [&settled] { settled.fire(); });
    QElapsedTimer stopwatch;
    stopwatch.start();
    socket.connectToHost(settings.latencyHost, static_cast<quint16>(settings.latencyPort));
    limit.start(Durations::get().latencyConnect);
    if (!settled.fired()) co_await qCoro(&settled, &async_detail::OnceSignal::done);
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort(); // no graceful shutdown
    const qint64 elapsed = stopwatch.elapsed();
    if (!connected) co_return std::nullopt;
    co_return static_cast<int>(std::clamp<qint64>(elapsed, 1, 9999));
}

// ---------------------------------------------------------------------------
// Configuration text

QString VeldraVpnService::normalizeWireGuardConfig(const QString &conf) {
    if (conf.trimmed().isEmpty()) return conf;
    const QString dnsLine = QStringLiteral("DNS = ") + Platform::settings().dnsResolver;
    QStringList out;
    bool hasKeepalive = false;
    for (const QString &raw : conf.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        line.replace(QStringLiteral("::0/0"), QStringLiteral("::/0"));
        // One fixed resolver, whatever the configuration listed, so name
        // look-ups never leave the tunnel for a resolver it cannot reach.
        if (line.startsWith(QStringLiteral("DNS"))) line = dnsLine;
        if (line.startsWith(QStringLiteral("PersistentKeepalive"))) hasKeepalive = true;
        out.append(line);
    }
    if (!hasKeepalive) out.append(kKeepaliveLine);
    return out.join(QLatin1Char('\n'));
}

QString VeldraVpnService::_ensurePersistentKeepalive(const QString &text) {
    QStringList out;
    bool inPeer = false;
    bool keepaliveSeen = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (inPeer && !keepaliveSeen) out.append(kKeepaliveLine);
            inPeer = trimmed.toLower() == QStringLiteral("[peer]");
            keepaliveSeen = false;
            out.append(line);
            continue;
        }
        if (!inPeer) {
            out.append(line);
            continue;
        }
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        if (eq <= 0) { // no "=" or nothing before it
            out.append(line);
            continue;
        }
        if (trimmed.left(eq).trimmed().toLower() == QStringLiteral("persistentkeepalive")) {
            bool ok = false;
            qint64 seconds = trimmed.mid(eq + 1).trimmed().toLongLong(&ok);
            if (!ok) seconds = 0;
            // NAT mappings on the way expire within minutes; without a
            // keep-alive an idle tunnel stops receiving.
            out.append(seconds < 1 ? kKeepaliveLine : line);
            keepaliveSeen = true;
            continue;
        }
        out.append(line);
    }
    if (inPeer && !keepaliveSeen) out.append(kKeepaliveLine);
    return out.join(QLatin1Char('\n'));
}

QString VeldraVpnService::sanitizeWireGuardConfigForLog(const QString &conf) {
    if (conf.trimmed().isEmpty()) return conf;
    QStringList out;
    for (const QString &line : conf.split(QLatin1Char('\n'))) {
        // The helper reads key names in any case: so does the redaction. A
        // damaged line without its "=" ("PrivateKey <key>") still carries the
        // key, so the name ends at a blank too.
        const QString trimmed = line.trimmed();
        qsizetype end = 0;
        while (end < trimmed.size() && trimmed.at(end) != QLatin1Char('=') && !trimmed.at(end).isSpace())
            ++end;
        const QString key = trimmed.left(end);
        if (key.compare(QLatin1String("PrivateKey"), Qt::CaseInsensitive) == 0)
            out.append(QStringLiteral("PrivateKey = ***"));
        else if (key.compare(QLatin1String("PresharedKey"), Qt::CaseInsensitive) == 0)
            out.append(QStringLiteral("PresharedKey = ***"));
        else
            out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}

std::optional<WireGuardEndpoint> VeldraVpnService::parseEndpoint(const QString &conf) {
    try {
        for (const QString &line : conf.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.toLower().startsWith(QStringLiteral("endpoint"))) continue;
            const QString value = trimmed.split(QLatin1Char('=')).last().trimmed();
            QStringList pieces = value.split(QLatin1Char(':'));
            if (pieces.size() < 2) continue;
            bool ok = false;
            const int port = pieces.takeLast().toInt(&ok);
            if (!ok) continue;
            // The address is everything before the last colon: "[2001:db8::1]" keeps its brackets.
            return WireGuardEndpoint{pieces.join(QLatin1Char(':')), port};
        }
    } catch (...) {
        logWarn(QStringLiteral("parseEndpoint failed"), std::current_exception());
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

void VeldraVpnService::resetForTests() {
    _initialized = false;
    _initInFlight.reset();
    _clearServiceCache();
    _tunnelSetupDone = false;
    _useWindowsServiceQuery.reset();
}
