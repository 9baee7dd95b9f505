#pragma once

#include "protocol.h"
#include "tunnel_manager.h"

#include <QLocalServer>
#include <QObject>

#include <memory>

class QLocalSocket;
class QSocketNotifier;

namespace tunneld {

class DirectProber;
class PolkitAuthoriser;

// The helper's Unix socket: checks every peer's credentials when it
// connects (root, the allowed users and groups; polkit for anybody else), answers requests one line at a
// time, and pushes status events to the connections that subscribed.
class Server : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString socketPath = QStringLiteral("/run/quelta-tunneld.sock");
        AccessPolicy policy;
        // Group that may connect (socket 0660 root:group; 0666 with polkit);
        // none gives 0600.
        std::optional<gid_t> socketGroup;
        // A listening socket handed over by the service manager: used as it
        // is (its path, mode and group are the manager's), never unlinked.
        std::optional<int> inheritedFd;
        // Peers outside `policy` are asked about to polkit (with this reply
        // bound) instead of being refused; the socket is then open to all
        // local users (0666) and this check decides.
        std::optional<int> polkitTimeoutMs;
    };

    Server(Options options, TunnelManager &tunnel, QObject *parent = nullptr);
    ~Server() override;

    // Creates the socket; the reason when it cannot (another helper answers
    // on it, the path is not a socket, …).
    std::optional<QString> listen();
    void close();

private:
    struct Client;
    void onNewConnection();
    QLocalSocket *nextPendingConnection();
    void onReadyRead(Client *c);
    void serveLines(Client *c);
    // polkit's answer about a peer outside the group, for connection `clientId`.
    void onVerdict(quint64 clientId, bool allowed, const QString &reason);
    // Tells a peer why it is not served and hangs up a moment later.
    void refuse(QLocalSocket *socket, const QString &why);
    void handle(Client *c, const QByteArray &line);
    QByteArray dispatch(Client *c, const Request &r);
    void drop(Client *c);
    // Writes to a client; drops it (false) when its unread replies pass the bound.
    bool send(Client *c, const QByteArray &data);
    int countOf(uid_t uid, bool subscribers) const;
    void dropOldest(uid_t uid, bool subscribers);
    void updateAttached();
    void broadcast(const QString &status, bool blocking);
    // A late answer (a direct probe) to a client that may have gone meanwhile.
    void replyTo(quint64 clientId, const QByteArray &line);

    Options m_opt;
    TunnelManager &m_tunnel;
    QLocalServer m_server;
    std::unique_ptr<QSocketNotifier> m_inheritedNotifier;
    std::vector<std::unique_ptr<Client>> m_clients;
    bool m_listening = false;
    quint64 m_nextId = 0;
    DirectProber *m_probes;
    PolkitAuthoriser *m_authoriser = nullptr;
};

} // namespace tunneld
