/*
 * Sets up the tunnel plug-in and answers what state the tunnel is in. The two set-up steps build
 * on each other: init() initialises the plug-in through one shared attempt, and
 * _ensureTunnelReady() then sends "setupTunnel" once. Status answers combine the plug-in's text
 * with a query of the system service, whose result is cached briefly. All of this lives in static
 * members, so callers across the process share it, and code that changes the tunnel must call
 * _clearServiceCache() before it relies on a fresh status. Status events take a separate path
 * straight from the plug-in, without the service query.
 */
#include "tunnel/veldra_vpn_service.h"

#include "core/async.h"
#include "core/durations.h"
#include "core/errors.h"
#include "core/shared_operation.h"
#include "platform/linux/tunneld_plugin.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "platform/tunnel_plugin.h"
#include "tunnel/status.h"
#include "tunnel/veldra_vpn_service_internal.h"

using namespace veldra_vpn_internal;

const QString VeldraVpnService::tunnelName = QStringLiteral("veldra");
// The same name goes to "setupTunnel" as win32ServiceName and to the sc.exe query, so both mean
// one service.
const QString VeldraVpnService::serviceName = QStringLiteral("QueltaVeldra");
const TunnelStats TunnelStats::zero{};

// Set only at the end of a successful _doInit(), so a failed attempt leaves the next caller free
// to try again.
bool VeldraVpnService::_initialized = false;
std::shared_ptr<SharedOperation> VeldraVpnService::_initInFlight;
// This answer and the time below form a pair; the cache counts only when both are set.
std::optional<bool> VeldraVpnService::_serviceRunningCache;
std::optional<std::chrono::steady_clock::time_point> VeldraVpnService::_serviceRunningCheckedAt;
// Set once "setupTunnel" succeeds; _connect() clears it when the plug-in asks for that step again.
bool VeldraVpnService::_tunnelSetupDone = false;
std::optional<bool> VeldraVpnService::_useWindowsServiceQuery;

namespace {
// The plug-in's initialise reports this when the system could not switch IP
// forwarding back; the tunnel works regardless.
bool isPacketForwardingError(const PluginException &e) {
    // Code, message and details are searched together, since the phrase may be in any of them. The
    // text is lower-cased, so the phrase below has to stay in lower case.
    const QString all =
        QStringList{e.code(), e.pluginMessage().value_or(QStringLiteral("null")), detailsText(e.details())}
            .join(QLatin1Char(' '))
            .toLower();
    return all.contains(QStringLiteral("could not stop packet forwarding"));
}

// The fallback key is used only when the first is absent or null. A first value that cannot be
// read still wins: "rxBytes" = "abc" with "rx" = 5 gives 0.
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
        // White space around the digits is accepted: " 42 " gives 42, while "42 B" gives 0.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Status values

QString tunnelStatusName(TunnelStatus s) {
    // There is no default label, so a compiler can warn when a new status is left out; the return
    // after the switch covers values outside the enumeration.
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

// The names come from tunnelStatusName(), so both directions stay in step, but a new status must
// also be added to this list. Case matters: "Connected" gives unknown.
TunnelStatus tunnelStatusFromText(const QString &text) {
    for (TunnelStatus s : {TunnelStatus::connecting, TunnelStatus::connected, TunnelStatus::disconnecting,
                           TunnelStatus::disconnected, TunnelStatus::unknown})
        if (text == tunnelStatusName(s)) return s;
    return TunnelStatus::unknown;
}

TunnelStats TunnelStats::fromMap(const QVariant &map) {
    // Only a QVariantMap passes; other container types give zero as well.
    if (map.typeId() != QMetaType::QVariantMap) return zero;
    const QVariantMap m = map.toMap();
    return {counterValue(m, QStringLiteral("rxBytes"), QStringLiteral("rx")),
            counterValue(m, QStringLiteral("txBytes"), QStringLiteral("tx"))};
}

Subscription TunnelStatusStream::listen(Listener fn, QObject *context) const {
    // Each listener keeps its own "last event", so one that subscribes late
    // still hears the next event even if it repeats an earlier one.
    auto last = std::make_shared<std::optional<QString>>();
    // The callback holds `last` through a shared pointer, so copies of the callback still share
    // one memory of the previous event.
    return Platform::tunnel().statusEvents().listen(
        [last, fn = std::move(fn)](const QString &text) {
            // The raw texts are compared, not the mapped values: two different unrecognised texts
            // in a row both reach the listener as unknown.
            if (*last == text) return;
            if (*last == QLatin1String("connected"))
                forgetKeptConnections(); // the tunnel went away under them
            *last = text;
            // The text is recorded before this call, so an event raised from inside the listener
            // is compared with this one.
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
    // No co_await lies between this check and the assignment of _initInFlight, so callers on the
    // same event loop cannot start two attempts.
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
    // resetForTests() may have dropped the attempt during the wait and a later call may have
    // started another; only this call's own attempt is removed.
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
        // A failed query counts as "not running", which leads to a normal initialisation.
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

// Skips init() entirely when it has already succeeded, which also avoids its "skipped" log entry.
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
        // Reached only after success, so a refusal or a timeout leaves the step to be sent again
        // by the next call.
        _tunnelSetupDone = true;
    }
}

// ---------------------------------------------------------------------------
// System service query

void VeldraVpnService::setUseWindowsServiceQuery(std::optional<bool> windows) {
    // An answer already cached is kept and may still come from the other command; resetForTests()
    // clears both.
    _useWindowsServiceQuery = windows;
}

void VeldraVpnService::_clearServiceCache() {
    _serviceRunningCache.reset();
    _serviceRunningCheckedAt.reset();
}

// Also serves Linux, where the helper's own query command takes the place of sc.exe.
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
    // Failures answer false without being cached, so the next call runs the query again.
    if (!result.started || !result.finished) co_return false;
    // Only the output is examined, not an exit code. sc.exe prints a state such as "4 RUNNING";
    // output without that word is a valid "no" and is cached.
    const bool running = QString::fromLocal8Bit(result.stdOut).toUpper().contains(QStringLiteral("RUNNING"));
    _serviceRunningCache = running;
    // The time was taken before the query ran, so a slow query uses up part of the answer's
    // lifetime.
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
    // A plug-in that says connected is believed at once, which saves starting a process.
    if (reported == TunnelStatus::connected) co_return reported;
    bool running = false;
    try {
        running = co_await _isWindowsServiceRunning();
    } catch (...) {
        running = false;
    }
    // A plug-in saying "connecting" while the service runs therefore gives connected; with the
    // service stopped, the answer stays connecting.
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
    // Logged here and thrown on, so a failure seen through isConnected() leaves both an error and
    // a warning in the log.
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
        // The caller gets an empty subscription, and its function is never called.
        return {};
    }
}

// ---------------------------------------------------------------------------

void VeldraVpnService::resetForTests() {
    // The beforeChange callback is not touched and stays installed.
    _initialized = false;
    _initInFlight.reset();
    _clearServiceCache();
    _tunnelSetupDone = false;
    _useWindowsServiceQuery.reset();
}
