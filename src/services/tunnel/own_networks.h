#pragma once
// This computer's own IPv4 networks, and the split-tunnel LAN route that
// respects them. Shared by the plans that reach a user's own server (the
// Quelta plan and the invited plan): a server whose LAN is also the network
// this computer sits on must not take that network's route over, or the
// user's own LAN (printer, router, the rest of the house) would be sent into
// the tunnel.

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace OwnNetworks {

// An IPv4 network of this machine: an address and its prefix length.
using OwnNetwork = QPair<QHostAddress, int>;

// Every IPv4 network of the machine's interfaces, loopback and the tunnel's
// own interface left out.
QList<OwnNetwork> system();
// Where the networks come from (system() unless a test replaced it).
std::function<QList<OwnNetwork>()> &source();
QList<OwnNetwork> current();

// Whether the network `cidr` shares addresses with one of `own`.
bool overlaps(const QString &cidr, const QList<OwnNetwork> &own);

// The LAN route for a split tunnel to the server whose local address is
// `localIp`: its /24 network, or, when that network is also one of `own`,
// the server's own address alone (/32), so the user's LAN keeps its route.
// None when the address cannot become a route (`why` says why).
struct LanRoute {
    QString route;
    std::optional<QString> overlapping; // the server's LAN, when it is also ours
};
std::optional<LanRoute> splitLanRoute(const QString &localIp, const QList<OwnNetwork> &own,
                                      QString *why = nullptr);

} // namespace OwnNetworks
