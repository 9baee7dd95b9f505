#pragma once

#include "core/observable.h"
#include "tunnel/wg_conf_text.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class SharedOperation;

// Brings one client of the user's server up on this computer and keeps the
// local record of which one (QueltaLocalConnStore), the watchdog and the
// bridge in step with it.
//
// A connect: download the configuration (bounded) → rewrite its peer for
// split tunnelling → tunnel connect ("Quelta", client id) → active and last
// client → mark connected (others to 0) → watchdog starts → bridge writes.
//
// Connects never overlap: a new one waits for the one in flight. A connect
// overtaken by a user's stop or disconnect, a log-out, `cancelPendingConnect`
// or another plan's tunnel change takes its fresh tunnel down again and fails
// with "Conexión cancelada", leaving the marks alone, so marks, tunnel and
// watchdog agree whatever the caller's own time bound did.
class QueltaConn {
public:
    // Runs `_connectClient` inside the transition flag.
    static QCoro::Task<void> connectClient(qint64 clientId, bool splitTunnel);
    // The user stopped the tunnel outside the clients list (the caller has
    // disconnected): watchdog stop, active client's mark 0, active removed.
    static QCoro::Task<void> markUserStopped();
    // The user disconnected a client in the list, or logs out: watchdog stop.
    static QCoro::Task<void> markUserDisconnected();
    // Log-out: forgets every mark and the active client.
    static QCoro::Task<void> clearLocalUiStateOnLogout();
    // "quelta_last_client_15", else "quelta_active_client_15", else none.
    static QCoro::Task<std::optional<qint64>> getLastClientId();

    // Abandons the connect in flight, if any (the section's time bound ran
    // out): when its tunnel comes up it is taken down again.
    static void cancelPendingConnect();
    // Whether a connect is in flight.
    static bool connectPending();

    // True after the user's own stop or disconnect, until the user connects
    // again: no automatic reconnection meanwhile, returns to the foreground
    // included. Held for this run only: the next start of the program
    // reconnects the last client as usual. Forgotten at log-out.
    static QCoro::Task<bool> userSuppressedReconnect();

    // The client the auto-reconnect is bringing up, none otherwise.
    static inline Observable<std::optional<qint64>> autoReconnectBusyClient{std::nullopt};

    static QCoro::Task<void> _connectClient(qint64 clientId, bool splitTunnel);
    static QUrl _confUrl(qint64 clientId);
    static QString _connKey(qint64 clientId);
    static QCoro::Task<void> _setActive(qint64 clientId);
    static QCoro::Task<void> _setLast(qint64 clientId);
    static QCoro::Task<void> _markConnectedOnly(qint64 clientId);
    // Shared with the invited plan: the /24 of a private IPv4 LAN address;
    // anything else gives none (`why` says why).
    static std::optional<QString> _localSubnet(const QString &localIp, QString *why = nullptr);
    static std::optional<QString> _vpnSubnet(const QString &conf);
    static QString _patchPeer(const QString &conf, const WgConfText::Overrides &overrides);

    // Tests.
    static void resetForTests();

    // Where an earlier version kept the stop across restarts; only removed now.
    static const QString userStoppedKey; // "quelta_user_stopped"

private:
    static QCoro::Task<std::optional<QString>> _splitAllowedIps(QString conf, QString trimmedLocal);
    static QCoro::Task<void> _takeDownOvertaken(qint64 clientId);
    static QCoro::Task<void> _publishForWatchdog(qint64 clientId, bool splitTunnel,
                                                 std::optional<QString> allowed);
    static void _supersede();
    static quint64 _generation;
    static bool _userStopped;
    static std::shared_ptr<SharedOperation> _inFlight;
};
