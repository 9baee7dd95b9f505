#pragma once

#include <QCoroTask>

// The one place where the shell's screens reach the tunnel engine (the splash
// settle wait, the log-out actions, the password change).
namespace TunnelHooks {
// True while a tunnel is being brought up or down.
bool transitionActive();
// Log-out's tunnel step: stops the Quelta watchdog, then brings the tunnel
// down; every error is swallowed (log-out must go on).
QCoro::Task<void> disconnectQuietly();
// Forgets the saved VPN session (country, address, port).
QCoro::Task<void> clearSavedSession();
} // namespace TunnelHooks
