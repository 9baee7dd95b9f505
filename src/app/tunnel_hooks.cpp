#include "app/tunnel_hooks.h"

#include "services/auth_service.h"
#include "services/quelta/quelta_conn.h"
#include "services/quelta/quelta_watchdog_service.h"
#include "services/status.h"
#include "services/veldra/veldra_vpn_service.h"
#include "services/vpn_transition.h"

namespace TunnelHooks {

bool transitionActive() {
    return VpnTransition::active.value();
}

QCoro::Task<void> disconnectQuietly() {
    // Log-out: the Quelta watchdog stops before the tunnel goes down, so no
    // tick brings it back while the login page shows; a connect still in
    // flight takes its own tunnel down when it ends.
    QueltaConn::cancelPendingConnect();
    try {
        co_await QueltaWatchdogService::stopMonitoring();
    } catch (...) {
    }
    try {
        // The application may route this elsewhere (tests observe it).
        if (AuthService::disconnectTunnel)
            co_await AuthService::disconnectTunnel();
        else
            co_await VeldraVpnService::disconnect();
    } catch (...) {
        // ignored: the caller goes on either way
    }
}

QCoro::Task<void> clearSavedSession() {
    co_await VpnPrefs::clearSession();
}

} // namespace TunnelHooks
