#pragma once

#include "invited/invited_service.h"

#include <QString>
#include <QStringList>

#include <optional>

// The invited dashboard's sections, in sidebar order.
enum class InvitedSection { home, userData, settings };

// Everything the invited dashboard shows; InvitedDashboardFlows is its only
// writer, the views render it.
//
// Home section (the invited tunnel):
//
//   disconnected ──play / automatic connect / resume after a drop──▶ connecting
//   connecting ──configuration + tunnel up──▶ connected
//   connecting ──failure──▶ disconnected + error banner
//   connected ──stop / split switch──▶ disconnecting ──▶ disconnected
//   split switch while connected: disconnecting ──▶ connecting (fresh configuration)
//
// `_userStopped` is set by every disconnect the user asked for (stop button,
// the no-internet overlay, the split switch's first half) and cleared only
// when a connect starts: while it is set, coming back to the window never
// connects by itself.
//
// Dashboard: the no-internet overlay shows when the first probe is done, the
// probe says unreachable and no tunnel change is under way.
//
// Kill switch: while the tunnel helper keeps blocking all traffic with no
// tunnel (`_blocking`: a failed connect or a drop under a full tunnel; the
// tunnel reads down), a notice above every section says so and offers both
// ways out: connect again (on the home section, which it shows) or turn the
// protection off (the overlay's disconnect: an explicit disconnect that is
// also the user's own stop). The no-internet overlay stays away meanwhile:
// the probe cannot get out through the block and says nothing.
struct InvitedDashboardState {
    // --- dashboard ---
    InvitedSection _section = InvitedSection::home;
    bool _loggingOut = false;
    bool _tunnelUp = false;
    bool _blocking = false;
    bool _noInternet = false;
    bool _firstProbeDone = false;
    bool _retryingInternet = false;
    bool _overlayDisconnecting = false;
    bool _switchingSection = false;
    bool _userDataLoading = false;

    // --- home section ---
    bool _connected = false;
    bool _connecting = false;
    bool _disconnecting = false;
    std::optional<QString> _errorKey; // translation key of the banner
    std::optional<InvitedConf> _cachedConf;
    std::optional<QString> _serverAddress; // host part of the peer's endpoint
    bool _splitTunnel = false;
    QStringList _allowedApps;
    std::optional<QString> _shownAddress;
    bool _fetchingAddress = false;
    std::optional<qint64> _rxBytes, _txBytes;
    std::optional<int> _latencyMs;
    // The server's LAN when it is the same network as one of this machine's
    // own: only the server's own address is routed then (see the flows).
    std::optional<QString> _lanOverlap;

    bool _busy() const { return _connecting || _disconnecting; }
    bool _loaderShown() const { return _switchingSection || _userDataLoading; }
    bool showNoInternetOverlay(bool transitionActive) const {
        return _firstProbeDone && _noInternet && !_blocking && !transitionActive;
    }
};
