/*
 * Derives what the client cards show from the section's raw state: this computer's tunnel and
 * marks decide first, the back end's flag second, and the busy checks also count the app-wide
 * auto-reconnect.
 */
#include "pages/quelta_dashboard/quelta_clients_state.h"

#include "quelta/quelta_conn.h"

ConnView QueltaClientsState::_viewOf(const QueltaClientRecord &record) const {
    const auto mark = _localMarks.constFind(record.id);
    const bool hasMark = mark != _localMarks.constEnd();
    if ((_tunnelUp && _activeClient == record.id) || (hasMark && *mark))
        return ConnView{.connected = true, .remote = false, .mine = true, .canConnect = false};
    // A mark of false ("known not up here") hides the back end's word: it
    // lags behind a disconnect made here.
    if (record.isConnected && !hasMark)
        return ConnView{.connected = true, .remote = true, .mine = false, .canConnect = false};
    return ConnView{.connected = false,
                    .remote = false,
                    .mine = false,
                    .canConnect = record.clientType != QueltaClientType::invited};
}

bool QueltaClientsState::busyConnecting() const {
    return _busy || _busyClient.has_value() || QueltaConn::autoReconnectBusyClient.value().has_value();
}

bool QueltaClientsState::cardBusy(qint64 clientId) const {
    // An empty optional never equals a plain id, so with nothing running this is false even for id
    // 0.
    return _busyClient == clientId || QueltaConn::autoReconnectBusyClient.value() == clientId;
}

int QueltaClientsState::connectedCount() const {
    int n = 0;
    // Remote clients count too: one mine, one remote and one not connected give 2.
    for (const auto &c : _clients)
        if (_viewOf(c).connected) ++n;
    return n;
}
