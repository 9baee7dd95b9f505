/*
 * Forwards each call to the tunnel or sign-out code: the query reads a current value, the two
 * tasks await their work.
 */
#include "account/tunnel_hooks.h"

#include "account/sign_out.h"
#include "tunnel/status.h"
#include "tunnel/vpn_transition.h"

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
