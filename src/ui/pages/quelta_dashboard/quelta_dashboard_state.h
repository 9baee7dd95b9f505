#pragma once

#include "quelta/quelta_records.h"

#include <QList>
#include <QString>

#include <optional>

enum class QueltaSection { home, VPNclients, userData, settings };

// The state of the Quelta dashboard, changed only by QueltaDashboardFlows.
//
// Sections:
//   any ──select another──> switching (white loader, 650 ms) ──timer──> shown
//   any ──select userData──> switching + user data loading ──section loaded and timer──> shown
//   any ──select the same──> (no loader; scrolled to the top)
//
// Home data:
//   idle ──visible load──> home loading ──ok──> status + users, no error
//                                       └fail─> home error (banner with retry)
//   every 15 s while shown: a silent load (a failure keeps data and error)
//
// Internet (the overlay shows when known, gone and no tunnel change runs):
//   unknown ──first check──> known ──connectivity change / transition end / resume──> re-checked
//
// Overlay disconnect: idle ──tap──> disconnecting (≥ 0.9 s) ──> idle, watchdog stopped
// Log-out: idle ──tap──> logging out ──> login page (the order is in _logout)
//
// Kill switch (`_blocking`: the tunnel helper keeps blocking all traffic with
// no tunnel, after a failed connect or a drop): a notice above every section
// says so, with both ways out:
//   blocking ──connect again──> reconnecting (the last client; none: the
//            clients section) ──> connected, or still blocking
//   blocking ──turn protection off──> disconnecting (watchdog stopped first,
//            then an explicit disconnect: the user's own stop) ──> not blocking
// The no-internet overlay stays away meanwhile: the probe cannot get out
// through the block and says nothing.
struct QueltaDashboardState {
    QueltaSection _section = QueltaSection::home;
    bool _switching = false;
    bool _userDataLoading = false;
    std::optional<bool> _isTv; // none until the television check answers
    bool _loggingOut = false;
    bool _homeLoading = false;
    std::optional<QString> _homeError;
    bool _noInternet = false;
    bool _internetKnown = false;
    bool _retryingInternet = false;
    bool _tunnelConnected = false;
    bool _disconnecting = false;
    bool _transitionActive = false;
    bool _blocking = false;
    bool _protectionReconnecting = false;
    std::optional<QueltaSystemStatus> _systemStatus;
    QList<QueltaConnectedUser> _connectedUsers;

    bool showNoInternetOverlay() const {
        return _internetKnown && _noInternet && !_blocking && !_transitionActive;
    }
    bool showSectionLoader() const { return _switching || _userDataLoading; }
};
