#pragma once

#include "core/observable.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The watchdog's states, in this order (the tray compares positions).
//
//   any                     --startMonitoring-----------------------------> monitoring
//   any                     --stopMonitoring------------------------------> idle
//   monitoring              --tick, within the post-connect grace---------> monitoring (nothing emitted)
//   monitoring              --tick, back end or internet answers through--> monitoring (counter 0)
//   monitoring/recovering/vpnBroken (waiting) --tick, tunnel down---------> recovering
//   monitoring/recovering/vpnBroken (waiting) --tick, up, nothing passes--> checkingWithoutTunnel
//   recovering/vpnBroken (waiting) --tick, traffic passes again-----------> monitoring (success)
//   checkingWithoutTunnel   --the direct path answers---------------------> recovering
//   checkingWithoutTunnel   --nothing answers on the direct path----------> networkLost
//   networkLost             --tick, back end answers on the direct path---> recovering
//   networkLost             --tick, no answer-----------------------------> networkLost (nothing emitted)
//   recovering              --new tunnel up and traffic passes through it-> monitoring
//   recovering              --failed, the direct path answers, < 7 in a row> recovering (next tick retries)
//   recovering              --failed, the direct path answers, 7th in a row> vpnBroken (until a success)
//   recovering              --failed, nothing answers on the direct path--> networkLost (not counted)
//
// "Checking without the tunnel" never takes the tunnel down: the direct
// path is probed by the tunnel helper itself (TunnelPlugin::probeDirect),
// past the tunnel, while its block keeps every other packet in. A recovery
// is one replacing connect under that block, never a disconnect. While
// `networkLost` the tunnel is left as it is and only the back-end ping runs.
//
// After a failed recovery the state never reads as healthy: it stays
// `recovering` (or `vpnBroken` after the notification) until one succeeds.
enum class QueltaWatchdogState {
    idle,
    monitoring,
    checkingWithoutTunnel,
    recovering,
    networkLost,
    vpnBroken
};

QString queltaWatchdogStateName(QueltaWatchdogState s); // "monitoring", …

// What the watchdog needs to bring the same client back.
struct SessionInfo {
    qint64 deviceId = 15;
    qint64 clientId = 0;
    QString confText;
    QString serverIp; // empty when the Endpoint did not parse
    int serverPort = 0;
    QDateTime connectedAt;
    std::optional<QString> localIp;

    SessionInfo copyWith(const QString &conf, const QDateTime &at, const std::optional<QString> &ip,
                         std::optional<int> port) const;
};

// Keeps a Quelta tunnel up while the user wants it: every 20 s it checks the
// tunnel and the back end through it and recovers a tunnel that dropped or
// carries nothing. Process-wide. Started by QueltaConn; stopped by the user's
// stop/disconnect, the tray, every log-out and every tunnel change made by
// another plan (see `installTunnelHook`).
class QueltaWatchdogService {
public:
    static QueltaWatchdogState state() { return _state; }
    // Every state set, repeats included.
    static Broadcast<QueltaWatchdogState> &stateStream();
    static bool desired() { return _desired; }
    static bool recovering() { return _recovering; }
    static int failureCounter() { return _failureCounter; }
    static std::optional<SessionInfo> session() { return _session; }

    static QCoro::Task<void> startMonitoring(qint64 clientId, QString confText,
                                             std::optional<QString> localIp);
    static QCoro::Task<void> stopMonitoring();

    // Re-attaches to a Quelta tunnel this client left up before a restart
    // (the saved tunnel session says "Quelta", the tunnel is up and the
    // watchdog's own keys are there). True when it monitors again.
    static QCoro::Task<bool> resumeIfLeftUp();

    // Makes every connect or disconnect that does not come from the Quelta
    // plan stop the watchdog first (installed once at start-up).
    static void installTunnelHook();

    static QString patchConfForSplitTunnel(const QString &conf, const std::optional<QString> &localIp);

    // What the watchdog asks of the outside world; tests replace parts (an
    // empty member keeps the real one).
    struct Outside {
        // GET "/api/ping/" answered 200–399 (bounded), over the current
        // route: through the tunnel when it is up.
        std::function<QCoro::Task<bool>()> backEnd;
        // The general internet probes, likewise.
        std::function<QCoro::Task<bool>()> internet;
        // The same two on the direct path, past the tunnel and its block
        // (sent by the tunnel helper; nothing else is let out).
        std::function<QCoro::Task<bool>()> backEndDirect;
        std::function<QCoro::Task<bool>()> internetDirect;
        // The tunnel service: up (a fresh handshake, never throws), connect as
        // the Quelta plan, disconnect.
        std::function<QCoro::Task<bool>()> tunnelUp;
        std::function<QCoro::Task<void>(QString conf, qint64 clientId)> tunnelConnect;
        std::function<QCoro::Task<void>()> tunnelDisconnect;
    };
    static void setOutside(Outside outside);

    static QCoro::Task<void> _check();
    static QCoro::Task<void> _recover();
    static QCoro::Task<bool> _pingReachable();

    static void resetForTests();

    static const QString logTag; // "Watchdog"

private:
    static void _ensureTimer();
    static QCoro::Task<void> _persistSession();
    static QCoro::Task<void> _clearSession();
    static void _setState(QueltaWatchdogState s);
    static QString _patchSection(const QString &conf, const QList<QPair<QString, QString>> &overrides);
    static std::optional<QString> _extractVpnSubnet(const QString &conf);
    static void _enterNetworkLost();
    // The steps of a check.
    static QCoro::Task<void> _checkNetworkBack(quint64 gen);
    static QCoro::Task<void> _checkTunnel(quint64 gen);
    static QCoro::Task<void> _checkWithoutTunnel(quint64 gen);
    // The steps of a recovery.
    struct RecoveryConf {
        QString conf;
        std::optional<QString> localIp;
    };
    static QCoro::Task<RecoveryConf> _recoveryConf(SessionInfo s);
    static QCoro::Task<void> _reconnect(SessionInfo s, quint64 gen);
    static QCoro::Task<void> _recoveryFailed(QString error, quint64 gen, bool wasBroken);
    static QCoro::Task<void> _ownTunnelCall(std::function<QCoro::Task<void>()> call);
    static bool _stillWanted(quint64 generation);

    static QueltaWatchdogState _state;
    static bool _desired;
    static bool _recovering;
    static bool _checking;
    static int _failureCounter;
    static std::optional<SessionInfo> _session;
    static QPointer<QTimer> _timer;
    static std::optional<QDateTime> _lastConnectAt;
    static quint64 _generation;
    static int _ownCalls;
};
