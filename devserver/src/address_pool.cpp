/*
 * Keeps the pool as a range of host-order integers and a set of the taken ones, with text only at
 * the edges. A successful configure comes first, since it sets the range that allocate walks and
 * the base that serverAddress builds on.
 */
#include "address_pool.h"

#include <QHostAddress>

namespace devserver {

bool AddressPool::configure(const QString &cidr) {
    const auto subnet = QHostAddress::parseSubnet(cidr);
    if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol || subnet.second < 8 || subnet.second > 30)
        return false;
    m_prefix = subnet.second;
    const quint32 mask = m_prefix == 0 ? 0 : ~quint32(0) << (32 - m_prefix);
    m_network = subnet.first.toIPv4Address() & mask;
    const quint32 broadcast = m_network | ~mask;
    m_first = m_network + 2; // .1 is the server
    m_last = broadcast - 1;
    m_used.clear();
    return m_first <= m_last;
}

std::optional<QString> AddressPool::allocate() {
    for (quint32 a = m_first; a <= m_last && a >= m_first; ++a) {
        if (!m_used.contains(a)) {
            m_used.insert(a);
            return QHostAddress(a).toString();
        }
    }
    return std::nullopt;
}

void AddressPool::release(const QString &address) {
    QHostAddress a(address);
    if (a.protocol() == QAbstractSocket::IPv4Protocol) m_used.remove(a.toIPv4Address());
}

void AddressPool::reserve(const QString &address) {
    QHostAddress a(address);
    if (a.protocol() == QAbstractSocket::IPv4Protocol) m_used.insert(a.toIPv4Address());
}

QString AddressPool::serverAddress() const {
    return QHostAddress(m_network + 1).toString();
}

} // namespace devserver
