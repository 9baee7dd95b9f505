#pragma once

#include "dev_settings.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace devserver {

// One peer of the exit as `wg show IFACE dump` reports it.
struct ExitPeer {
    QString publicKey;
    QString endpoint;            // "198.51.100.2:41234", empty before the first packet
    qint64 lastHandshakeSec = 0; // UNIX seconds, 0 = never
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
};

// Registers the public key of every issued configuration on the WireGuard exit
// named in the settings, so that a client's tunnel really comes up:
//   ip netns exec NS wg set IFACE peer PUB allowed-ips ADDR/32
// (or plain `wg set …` when the exit lives in our own namespace). Arguments go
// to the program one by one, never through a shell. Without an exit in the
// settings every call succeeds at once and nothing runs.
class ExitRegistrar : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok, QString error)>;

    explicit ExitRegistrar(ExitSettings exit, QObject *parent = nullptr);

    bool enabled() const { return m_exit.enabled(); }
    // Interface and namespace names must be plain names; false with a reason otherwise.
    static bool validate(const ExitSettings &exit, QString &error);

    void addPeer(const QString &publicKey, const QString &address, Done done);
    void removePeer(const QString &publicKey);
    // At shutdown: withdraws every key still registered, waiting at most `ms`.
    void removeAllBlocking(int ms);
    // Reads the exit interface's public key (start-up, blocking, at most `ms`).
    std::optional<QString> readPublicKey(int ms, QString &error);

    QStringList registered() const { return m_registered; }

    // The exit's peers with their newest handshake and counters (nothing and
    // a reason when wg cannot be asked). Without an exit: an empty list.
    using PeersDone = std::function<void(std::optional<QList<ExitPeer>> peers, QString error)>;
    void readPeers(PeersDone done);
    // Parses the peer lines of `wg show IFACE dump`.
    static QList<ExitPeer> parseDump(const QByteArray &dump);

private:
    void run(QStringList wgArgs, Done done);
    QString program() const;
    QStringList arguments(const QStringList &wgArgs) const;

    ExitSettings m_exit;
    QStringList m_registered;
};

} // namespace devserver
