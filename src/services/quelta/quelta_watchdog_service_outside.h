#pragma once

// The watchdog's hands on the tunnel and its console lines, shared by the
// files of QueltaWatchdogService. Tests replace the tunnel calls through
// QueltaWatchdogService::setOutside.

#include "quelta/quelta_watchdog_service.h"
#include "tunnel/veldra_vpn_service.h"

#include <QString>

#include <cstdio>

namespace quelta_watchdog_internal {

inline const QString kWatchdogServiceTag = QStringLiteral("Quelta");

inline QueltaWatchdogService::Outside &outside() {
    static QueltaWatchdogService::Outside o;
    return o;
}

// The console lines of the watchdog ("[Quelta Watchdog] …").
inline void print(const QString &line) {
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

inline QCoro::Task<bool> realTunnelUp() {
    co_return co_await VeldraVpnService::isConnected();
}
inline QCoro::Task<void> realTunnelConnect(QString conf, qint64 clientId) {
    co_await VeldraVpnService::connect(conf, kWatchdogServiceTag, clientId);
}
inline QCoro::Task<void> realTunnelDisconnect() {
    co_await VeldraVpnService::disconnect();
}
inline QCoro::Task<bool> tunnelUp() {
    if (outside().tunnelUp) co_return co_await outside().tunnelUp();
    co_return co_await realTunnelUp();
}
inline QCoro::Task<void> connectAsQuelta(QString conf, qint64 clientId) {
    if (outside().tunnelConnect)
        co_await outside().tunnelConnect(conf, clientId);
    else
        co_await realTunnelConnect(conf, clientId);
}
inline QCoro::Task<void> disconnectTunnel() {
    if (outside().tunnelDisconnect)
        co_await outside().tunnelDisconnect();
    else
        co_await realTunnelDisconnect();
}

} // namespace quelta_watchdog_internal
