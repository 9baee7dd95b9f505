/*
 * Forwards tunnel state, quiet disconnection and session clearing to the services that own them,
 * and keeps no state itself.
 */
#include "app/tunnel_hooks.h"

#include "services/sign_out.h"
#include "services/status.h"
#include "services/vpn_transition.h"

namespace TunnelHooks {

bool transitionActive() {
    return VpnTransition::active.value();
}

QCoro::Task<void> disconnectQuietly() {
    co_await SignOut::disconnectTunnelQuietly();
}

QCoro::Task<void> clearSavedSession() {
    co_await VpnPrefs::clearSession();
}

} // namespace TunnelHooks
