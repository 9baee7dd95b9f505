/*
 * Static forwarders to VeldraVpnService let tests run its keep-alive step on a text, await its
 * service check and read its two state flags without creating an instance.
 */
#pragma once

#include "tunnel/veldra_vpn_service.h"

// Reaches the tunnel service's private steps from the tests.
struct VeldraVpnServiceTestAccess {
    static QString ensurePersistentKeepalive(const QString &text) {
        return VeldraVpnService::_ensurePersistentKeepalive(text);
    }
    static QCoro::Task<bool> isWindowsServiceRunning() {
        return VeldraVpnService::_isWindowsServiceRunning();
    }
    static bool initialized() { return VeldraVpnService::_initialized; }
    static bool tunnelSetupDone() { return VeldraVpnService::_tunnelSetupDone; }
};
