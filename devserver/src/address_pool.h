#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace devserver {

// Tunnel addresses of the issued configurations, out of one IPv4 network.
// The network's first host address belongs to the server; the others are
// handed out lowest first and come back when a configuration is withdrawn.
class AddressPool {
public:
    // False when `cidr` is not an IPv4 network with room for at least one client.
    bool configure(const QString &cidr);
    std::optional<QString> allocate(); // e.g. "10.66.66.2"
    void release(const QString &address);
    void reserve(const QString &address); // seeded configurations keep their address
    void clear() { m_used.clear(); }
    int prefixLength() const { return m_prefix; }
    QString serverAddress() const;
    int capacity() const { return int(m_last - m_first + 1); }

private:
    quint32 m_network = 0;
    int m_prefix = 0;
    quint32 m_first = 0; // first client address
    quint32 m_last = 0;  // last client address
    QSet<quint32> m_used;
};

} // namespace devserver
