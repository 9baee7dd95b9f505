#include "tray/quelta_watchdog_tray_link.h"

#include "quelta/quelta_conn.h"
#include "quelta/quelta_watchdog_service.h"

QString QueltaWatchdogTrayLink::state() const {
    return queltaWatchdogStateName(QueltaWatchdogService::state());
}

bool QueltaWatchdogTrayLink::desired() const {
    return QueltaWatchdogService::desired();
}

Subscription QueltaWatchdogTrayLink::listen(std::function<void()> onChange) {
    return QueltaWatchdogService::stateStream().listen(
        [onChange](const QueltaWatchdogState &) { onChange(); });
}

QCoro::Task<void> QueltaWatchdogTrayLink::stopMonitoring() {
    // The tray's disconnect is the user's own: besides the watchdog, the
    // active client's mark goes and no automatic reconnection follows.
    co_await QueltaConn::markUserStopped();
}
