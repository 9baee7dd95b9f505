#pragma once

#include "core/observable.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class SharedOperation;
class PluginException;

// The state of the tunnel as the plug-in reports it. The plug-in's text is
// matched exactly against the value names; anything else is `unknown`.
//
//   disconnected --connect accepted--> connecting --handshake--> connected
//   connected --disconnect--> disconnecting --> disconnected
//   (unknown: the plug-in said something else)
//
// The service's `status()` also reads `connected` while the tunnel's system
// service runs, whatever the plug-in says (see VeldraVpnService).
enum class TunnelStatus { connecting, connected, disconnecting, disconnected, unknown };

QString tunnelStatusName(TunnelStatus s);      // "connected"
QString tunnelStatusQualified(TunnelStatus s); // "TunnelStatus.connected"
TunnelStatus tunnelStatusFromText(const QString &text);

// Byte counters of the running tunnel.
struct TunnelStats {
    qint64 rxBytes = 0;
    qint64 txBytes = 0;

    static const TunnelStats zero;
    // From the plug-in's reply: "rxBytes", else "rx", else 0 (likewise for
    // sent bytes); integers as they are, texts parsed, anything else 0. A
    // reply that is not a map gives zero stats.
    static TunnelStats fromMap(const QVariant &map);

    bool operator==(const TunnelStats &) const = default;
};

struct WireGuardEndpoint {
    QString ip; // as written, IPv6 brackets included
    int port = 0;

    bool operator==(const WireGuardEndpoint &) const = default;
};

// The status events of the plug-in as `TunnelStatus` values. Each listener
// gets the plug-in's own view (no service query), with a repeated event equal
// to the one before it dropped.
class TunnelStatusStream {
public:
    using Listener = std::function<void(const TunnelStatus &)>;
    [[nodiscard]] Subscription listen(Listener fn, QObject *context = nullptr) const;
};

// The one place that brings the WireGuard tunnel up and down (tunnel name
// "veldra", system service "QueltaVeldra"). Process-wide state only; every
// operation is asynchronous. Connects and disconnects run inside the
// transition flag (VpnTransition) and every step is written to the tunnel
// log (VeldraLogger). See docs/tunnel-service.md for how a connect flows.
class VeldraVpnService {
public:
    static const QString tunnelName;  // "veldra"
    static const QString serviceName; // "QueltaVeldra"

    // Initialises the plug-in once; concurrent callers share one attempt, and
    // a failed attempt is tried again by the next call.
    static QCoro::Task<void> init();

    // Brings the tunnel up with `conf` and saves the session. `sessionId` must
    // be given when the configuration has an endpoint.
    static QCoro::Task<void> connect(QString conf, QString country, std::optional<qint64> sessionId);
    // As connect; the list of applications is only counted for the log (the
    // tunnel always carries all traffic here).
    static QCoro::Task<void> connectSelective(QStringList allowedApps, QString conf, QString country,
                                              std::optional<qint64> sessionId);
    // Returns once the plug-in has accepted the disconnect; clears the session.
    static QCoro::Task<void> disconnect();
    // Returns once the tunnel reports disconnected (no-op when it already does).
    static QCoro::Task<void> disconnectIfConnected();
    // After a connect that failed or timed out: as disconnectIfConnected, but
    // a full tunnel's kill switch stays (the plug-in's abandonConnect), so
    // giving up never sends the user's traffic out in clear.
    static QCoro::Task<void> abandonFailedConnect();
    // Before a connect that may switch servers: as disconnectIfConnected,
    // except with a plug-in that replaces a running tunnel in place. Then the
    // running tunnel stays up, and keeps carrying the traffic, until the
    // connect replaces it: a switch never sends anything in clear.
    static QCoro::Task<void> disconnectUnlessReplaceable();

    static QCoro::Task<TunnelStatus> status();
    // Never fails: false when the status cannot be read.
    static QCoro::Task<bool> isConnected();
    static TunnelStatusStream statusStream();
    // True while the kill switch of a full tunnel holds with no tunnel behind
    // it (a connect that failed, a drop): the status reads `disconnected`, yet
    // nothing but the back end gets through until a connect or an explicit
    // `disconnect()`. The plug-in's last word (its status answers and events);
    // `status()` refreshes it. Listeners hear every change. Neither fails:
    // without a plug-in there is no block.
    static bool blocking();
    [[nodiscard]] static Subscription listenBlocking(std::function<void(bool)> fn,
                                                     QObject *context = nullptr);
    // Never fails: zero stats when the counters cannot be read.
    static QCoro::Task<TunnelStats> getTunnelStats();
    // Time to open a TCP connection to the latency host, 1…9999 ms; none on
    // any failure.
    static QCoro::Task<std::optional<int>> measureTcpLatencyMs();
    // An HTTP GET of `url` on the direct path, past the tunnel and its kill
    // switch, which stays up for everything else (the plug-in's privileged
    // side sends it): the status code, or none when nothing answered within
    // `limit`. Throws PluginException "unknown_method" only, where the
    // platform cannot probe that way.
    static QCoro::Task<std::optional<int>> probeDirect(QString url, std::chrono::milliseconds limit);

    static QString normalizeWireGuardConfig(const QString &conf);
    static QString sanitizeWireGuardConfigForLog(const QString &conf);
    static std::optional<WireGuardEndpoint> parseEndpoint(const QString &conf);

    // Told before every connect (with its service tag) and every disconnect
    // (none), before anything changes: the Quelta watchdog stops watching when
    // somebody else changes the tunnel. Installed once at start-up.
    static inline std::function<void(const std::optional<QString> &serviceTag)> beforeChange;

    // Tests: forget every process-wide flag, the cache and the pending init.
    static void resetForTests();
    // Tests: run "sc.exe query QueltaVeldra" (true) or the Linux helper's query
    // command (false) whatever the system; none follows the system.
    static void setUseWindowsServiceQuery(std::optional<bool> windows);

private:
    friend struct VeldraVpnServiceTestAccess;

    static QCoro::Task<void> _doInit();
    static QCoro::Task<void> _ensureReady();
    static QCoro::Task<void> _ensureTunnelReady();
    static QCoro::Task<bool> _isWindowsServiceRunning();
    static QCoro::Task<TunnelStatus> _resolveStatus();
    static QCoro::Task<void> _connect(QString conf, QString country, std::optional<qint64> sessionId);
    static QCoro::Task<void> _connectSelective(QStringList allowedApps, QString conf, QString country,
                                               std::optional<qint64> sessionId);
    static QCoro::Task<void> _disconnect();
    static QCoro::Task<void> _disconnectIfConnected(bool keepBlock = false);
    static QCoro::Task<void> _takeDownUnlessReplaced();
    static QCoro::Task<void> _waitUntilConnected();
    static QCoro::Task<void> _waitUntilDisconnected();
    static QString _ensurePersistentKeepalive(const QString &text);
    static QCoro::Task<void> _saveSessionFromConf(QString text, QString country,
                                                  std::optional<qint64> sessionId);
    static void _clearServiceCache();

    static bool _initialized;
    static std::shared_ptr<SharedOperation> _initInFlight;
    static std::optional<bool> _serviceRunningCache;
    static std::optional<std::chrono::steady_clock::time_point> _serviceRunningCheckedAt;
    static bool _tunnelSetupDone;
    static std::optional<bool> _useWindowsServiceQuery;
};
