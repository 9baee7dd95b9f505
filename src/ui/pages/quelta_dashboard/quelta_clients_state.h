#pragma once

#include "quelta/quelta_records.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// What one client card shows about the connection (derived, never stored).
struct ConnView {
    bool connected = false;  // up here or on another device
    bool remote = false;     // up on another device
    bool mine = false;       // up (or being brought up) on this computer
    bool canConnect = false; // the card offers "connect"
    bool operator==(const ConnView &) const = default;
};

// The state of the clients section.
//
//   loading ──load ok──> list (clients, maybe empty) ──visible reload──> loading
//          └─load failed─> error text (banner; retry = visible reload)
//
// A card's connection, per client (busy client = the card's toggle runs):
//
//   not connected ──tap connect──> busy, mark 1, active = id ──ok──> mine (tunnel up)
//                                                            └fail / 35 s──> rolled back
//   mine ──tap stop──> busy, mark 0, active = none ──> not connected (≥ 0.9 s of spinner)
//   not connected, back end says up and no mark here ──> remote (no buttons)
struct QueltaClientsState {
    QList<QueltaClientRecord> _clients;
    bool _loading = true;
    std::optional<QString> _errorText;
    bool _busy = false;                // add, edit or delete running
    std::optional<qint64> _busyClient; // its connect or disconnect is running
    QMap<qint64, bool> _localMarks;    // copy of the store's marks
    bool _tunnelUp = false;
    std::optional<qint64> _activeClient;
    QMap<qint64, std::optional<int>> _latencies; // ms, none = the last measurement failed

    // The first case that applies:
    //   (tunnel up and active == id) or mark true → connected, mine
    //   back end says connected and no mark at all → connected, remote
    //   otherwise → not connected; connectable unless invited
    ConnView _viewOf(const QueltaClientRecord &record) const;
    // Busy, a busy client, or the auto-reconnect bringing a client up.
    bool busyConnecting() const;
    // The card's spinner: its toggle runs here or the auto-reconnect brings it up.
    bool cardBusy(qint64 clientId) const;
    int connectedCount() const;
};
