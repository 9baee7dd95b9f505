#pragma once

#include "platform/active_network_watcher.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

class QDBusPendingCall;
class QDBusServiceWatcher;

// The active network from NetworkManager over the system bus: its primary
// connection ("PrimaryConnection" → Connection.Active "Id" and "Type", and
// for Wi-Fi the access point's "Ssid"), read again whenever NetworkManager
// says its primary connection changed and whenever NetworkManager comes or
// goes. Nothing is polled; while the bus is quiet this costs nothing.
//
// A VPN or WireGuard connection that becomes primary (our own tunnel, when
// NetworkManager adopts its interface) is not a network of its own: the
// network under it stays the one reported.
class NetworkManagerWatcher : public QObject, public ActiveNetworkWatcher {
    Q_OBJECT
public:
    // `bus`: the system bus (tests hand in a private one).
    explicit NetworkManagerWatcher(QDBusConnection bus, QObject *parent = nullptr);

    bool available() const override { return m_available; }
    ActiveNetwork network() const override { return m_network; }
    Broadcast<bool> &changes() override { return m_changes; }
    // A reading of NetworkManager is under way.
    bool reading() const { return m_pending > 0; }

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);

private:
    void refresh();
    void readActive(quint64 generation, const QString &path);
    void readSsid(quint64 generation, ActiveNetwork network, const QString &accessPoint);
    void settle(quint64 generation, bool available, const ActiveNetwork &network);
    void onReply(const QDBusPendingCall &call, std::function<void(const class QDBusMessage &)> then);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_service = nullptr;
    quint64 m_generation = 0;
    int m_pending = 0;
    bool m_available = false;
    ActiveNetwork m_network;
    Broadcast<bool> m_changes;
};
