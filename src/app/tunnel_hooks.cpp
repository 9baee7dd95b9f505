#include "app/tunnel_hooks.h"

#include "core/preferences_store.h"
#include "platform/platform.h"
#include "services/auth_service.h"

namespace TunnelHooks {

bool transitionActive() {
    // TODO(tunnel engine): VpnTransition::active.value()
    return false;
}

QCoro::Task<void> disconnectQuietly() {
    try {
        // TODO(tunnel engine): co_await VeldraVpnService::disconnect();
        if (AuthService::disconnectTunnel)
            co_await AuthService::disconnectTunnel();
    } catch (...) {
        // ignored: the caller goes on either way
    }
}

QCoro::Task<void> clearSavedSession() {
    // TODO(tunnel engine): co_await VpnPrefs::clearSession();
    auto &prefs = Platform::prefs();
    prefs.remove(QStringLiteral("vpn_last_country"));
    prefs.remove(QStringLiteral("vpn_server_ip"));
    prefs.remove(QStringLiteral("vpn_server_port"));
    co_return;
}

} // namespace TunnelHooks
