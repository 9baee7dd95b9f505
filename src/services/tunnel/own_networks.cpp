/*
 * Collects this machine's IPv4 networks and picks a split-tunnel route that does not collide with
 * them. splitLanRoute() derives the server's LAN, tests it with overlaps() against the list the
 * caller passes, usually obtainable from current(), and narrows the route to one host on a
 * collision.
 */
#include "tunnel/own_networks.h"

#include "tunnel/veldra_vpn_service.h"
#include "tunnel/wg_conf_text.h"

#include <QNetworkInterface>

namespace OwnNetworks {

QList<OwnNetwork> system() {
    QList<OwnNetwork> out;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
        if (iface.name() == VeldraVpnService::tunnelName) continue;
        // A length of 0 would cover every address and make each LAN look like an overlap; a
        // negative one means the length is unknown.
        for (const QNetworkAddressEntry &e : iface.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && e.prefixLength() > 0)
                out.append({e.ip(), e.prefixLength()});
    }
    return out;
}

std::function<QList<OwnNetwork>()> &source() {
    // Handed out by reference, so assigning to source() changes what current() returns from then
    // on.
    static std::function<QList<OwnNetwork>()> s = system;
    return s;
}

QList<OwnNetwork> current() {
    return source() ? source()() : QList<OwnNetwork>{};
}

bool overlaps(const QString &cidr, const QList<OwnNetwork> &own) {
    const auto net = QHostAddress::parseSubnet(cidr);
    if (net.first.isNull()) return false;
    for (const auto &[address, prefix] : own) {
        // Both directions are needed. With an own /16 around a /24 LAN, our address may lie
        // outside the /24, yet the /24's base address lies inside the /16.
        if (address.isInSubnet(net)) return true;
        if (net.first.isInSubnet(address, prefix)) return true;
    }
    return false;
}

std::optional<LanRoute> splitLanRoute(const QString &localIp, const QList<OwnNetwork> &own, QString *why) {
    const auto lan = WgConfText::privateLanSubnet(localIp, why);
    if (!lan) return std::nullopt;
    if (!overlaps(*lan, own)) return LanRoute{*lan, std::nullopt};
    return LanRoute{localIp.trimmed() + QStringLiteral("/32"), *lan};
}

} // namespace OwnNetworks
