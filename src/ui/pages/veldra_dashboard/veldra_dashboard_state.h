#pragma once

#include "tunnel/veldra_vpn_service.h"
#include "veldra/veldra_service.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The dashboard's sections, in sidebar order. `diagnosticLogs` is never
// shown: selecting it does nothing.
enum class VeldraSection { home, userData, settings, diagnosticLogs };

// Everything the Veldra dashboard shows, in one place so each visual piece
// renders from it and the flows (VeldraDashboardFlows) are the only writers.
//
// Connection states the screen moves through:
//
//   idle ──tap / random / reconnection──▶ connecting
//     (_status disconnected,               (_changingConnection, _connectingCountryCode set;
//      no busy flag)                         the tunnel service holds the transition flag)
//   connecting ──success──▶ connected
//   connecting ──failure──▶ idle + message box (retry) | upgrade dialog | toast
//   connected ──main button / overlay──▶ disconnecting (_disconnectingNow, _changingConnection)
//   connected ──status event "disconnected" not caused here──▶ idle, then a
//       reconnection to the last country when the user allowed it
//   disconnecting ──▶ whatever state the tunnel then reports
//
// The kill switch: after a failed connect or a drop under a full tunnel the
// tunnel helper keeps blocking all traffic with no tunnel (`_blocking`, from
// VeldraVpnService::blocking()) while the status reads disconnected. The
// screen says so and offers both ways out: connect again (the last country
// tried, else a random one) or turn the protection off (the disconnect flow,
// an explicit disconnect that lifts the block). Meanwhile the reachability
// probe cannot get out and says nothing about the internet: it counts as
// reachable, so no no-internet overlay hides the notice and a connect (to the
// back end, which the block lets through) is not refused.
//
// The internet verdict moves between reachable and blocked on each probe; a
// "blocked" verdict that arrives during a tunnel change waits in
// `_deferredInternetBlock` and is probed again once the change is over, so a
// tunnel's own blip never shows the no-internet overlay.
struct VeldraDashboardState {
    VeldraSection _section = VeldraSection::home;
    bool _sectionLoading = false;
    bool _userDataLoading = false;

    TunnelStatus _status = TunnelStatus::disconnected;
    bool _blocking = false;
    std::optional<QString> _country; // lower case
    std::optional<QString> _serverIp;
    std::optional<int> _serverPort;
    std::optional<qint64> _sessionId;

    bool _changingConnection = false;
    bool _disconnectingNow = false;
    std::optional<QString> _connectingCountryCode;

    QList<CountryItem> _countries;
    bool _restrictedToFree = false;
    bool _countriesLoading = false;
    bool _autoReconnecting = false;

    std::optional<QString> _statusError;
    std::optional<QString> _statusActionLabel;
    std::function<void()> _statusAction;

    std::optional<QString> _publicIp;
    bool _publicIpLoading = false;
    std::optional<int> _latencyMs;

    qint64 _rxAbs = 0, _txAbs = 0;
    qint64 _rxBase = 0, _txBase = 0;
    bool _baselineSet = false;
    std::optional<qint64> _baselineSessionId;
    std::optional<QString> _baselineCountry;

    bool _appResumed = true;
    bool _loggingOut = false;
    bool _internetBlocked = false;
    std::optional<QString> _internetBlockedMessage;
    bool _deferredInternetBlock = false;
    bool _retryingInternet = false;
    bool _startGuardDone = false;

    // --- derived values ---
    bool _isTransitioningVpn() const;
    bool _isConnected() const { return _status == TunnelStatus::connected; }
    std::optional<CountryItem> _selectedCountry() const;
    bool _shouldRunLiveStats() const {
        return _status == TunnelStatus::connected && _appResumed && _section == VeldraSection::home;
    }
    bool isAvailable(const CountryItem &c) const { return !c.locked && (!_restrictedToFree || c.free); }
    // Available countries first, then the blocked ones, each in list order.
    QList<CountryItem> orderedCountries() const;
    qint64 sessionRx() const { return std::max<qint64>(0, _rxAbs - _rxBase); }
    qint64 sessionTx() const { return std::max<qint64>(0, _txAbs - _txBase); }
    bool showNoInternetOverlay() const {
        return _startGuardDone && _internetBlocked && !_blocking && !_isTransitioningVpn();
    }

    // "1023 B", "1 KB", "1.0 MB", "1.00 GB".
    static QString _formatBytes(qint64 n);
};
