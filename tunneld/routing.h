#pragma once

#include "config.h"
#include "nft_session.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Addresses, routes, policy rules and the firewall table of the tunnel.
//
// Every route of the tunnel lives in the helper's own table (51820, also the
// fwmark WireGuard puts on its own UDP packets); the main table is never
// changed. Per family:
//   split prefixes   PREFIX dev IFACE table 51820, rule 31001 "not fwmark →
//                    lookup 51820": the tunnel's prefixes win over the main
//                    table (a server LAN equal to the user's own LAN goes
//                    through the tunnel), the endpoint never loops (marked).
//   kill switch      (a full tunnel is wanted) both families, always:
//                    "default dev IFACE" for the families the peer allows,
//                    "unreachable default" with the largest metric and rule
//                    31001. No "suppress_prefixlength 0" rule on the main
//                    table: more specific LAN routes (a hostile DHCP server's
//                    0.0.0.0/1 + 128.0.0.0/1) must not pull traffic out of
//                    the tunnel. The LAN is blocked by the firewall anyway;
//                    a DHCP client bound to its interface still reaches it.
//   blocked          the interface is gone but the kill switch holds: the
//                    unreachable fallback and the rules stay, plus rule 30999
//                    "to BACKEND lookup main" per address the client declared.
// The firewall table "inet IFACE" enforces the kill switch whatever the
// routing says (more specific LAN routes, a dead interface): only the tunnel
// interface, WireGuard's marked packets, loopback, DHCP and neighbour
// discovery leave; port 53 only to the tunnel's resolvers through the tunnel;
// while blocked TCP to the back end's port on its declared addresses too.
// Forwarded traffic (containers, virtual machines, a shared connection) goes
// out through the tunnel or not at all; only replies come back in from it.
// The same table carries the mark over conntrack (strict reverse-path
// filtering) and guards the tunnel's addresses against packets arriving on
// other interfaces.

namespace tunneld {

struct RoutingIds {
    QString ifname = QStringLiteral("veldra");
    quint32 table = 51820; // also the fwmark
    // The fwmark rule is priority + 1, back-end exceptions priority - 1; rules
    // at `priority` itself (older helpers' suppress rule) are swept.
    int priority = 31000;
};

// What the firewall table holds.
struct FirewallPlan {
    bool killSwitch = false;    // a full tunnel is wanted
    QList<Cidr> guardAddresses; // the tunnel's own addresses
    QStringList dns;            // resolvers reachable on port 53 (through the tunnel); empty: any
    QStringList backend;        // let through in clear (only while blocked) ...
    int backendPort = 0;        // ... to this TCP port only; 0: not at all
};

// What a previous run's firewall says about it: a kill switch was in force,
// and which back end its block let through (empty while it was connected).
struct FirewallLeftover {
    QStringList backend;
    int backendPort = 0;
};
// Reads the listing of a previous run's `out` chain (`nft list chain`).
FirewallLeftover parseFirewallLeftover(const QByteArray &listing);

// The routing is written as `ip -batch` lines (readable in tests and logs)
// and carried out in process over rtnetlink (netlink::runBatch): no program
// is started. The lines for a family-agnostic batch: addresses, link, the
// routes of table 51820 and the IPv4 rules.
QByteArray bringUpBatch(const TunnelConfig &config, const RoutingIds &ids, bool killSwitch);
// The IPv6 rules, an IPv6 batch (empty when none are needed).
QByteArray bringUpRules6Batch(const TunnelConfig &config, const RoutingIds &ids, bool killSwitch);
// The routing of a block for one family.
QByteArray blockBatch(bool v6, const RoutingIds &ids, const QStringList &backend);
// Removes every rule and route of the helper for one family (run with `force`:
// what is not there is skipped).
QByteArray sweepBatch(const RoutingIds &ids);
// The `nft -f` script that replaces the firewall table in one transaction.
QByteArray firewallScript(const FirewallPlan &plan, const RoutingIds &ids);

class Routing {
public:
    explicit Routing(RoutingIds ids) : m_ids(std::move(ids)) {}

    // Routes and rules of a tunnel whose interface is configured (after a sweep
    // of the previous ones). On failure returns the reason.
    std::optional<QString> bringUp(const TunnelConfig &config, bool killSwitch);
    // The routing half of a block (interface gone).
    void installBlock(const QStringList &backend);
    // Replaces the firewall table atomically (in process, no program started).
    std::optional<QString> applyFirewall(const FirewallPlan &plan);
    void removeFirewall();
    // The firewall this helper loaded has been removed by someone else (an
    // nftables restart, `nft flush ruleset`); reloadFirewall() puts it back.
    bool firewallMissing();
    std::optional<QString> reloadFirewall();
    // A kill switch's table of an earlier run, when there is one.
    std::optional<FirewallLeftover> leftoverKillSwitch();
    // Checks a full tunnel's firewall without loading it: done at start-up,
    // so that the first connect does not pay nftables' own first use.
    void prepareFirewall();
    // What is missing of the routing bringUp() (`blocked` false) or
    // installBlock() (true) put in place; none when it is all there. Read
    // from the kernel when it announces a route or rule of the helper gone.
    std::optional<QString> missingRouting(const TunnelConfig *config, bool killSwitch, bool blocked,
                                          unsigned ifindex) const;
    // Removes rules and table 51820. Never fails.
    void sweepRoutes();
    bool linkExists() const;
    void deleteLink();
    const RoutingIds &ids() const { return m_ids; }

private:
    RoutingIds m_ids;
    // What this helper put in place: a connect from a clean state skips the
    // sweep, an unchanged firewall is not loaded again.
    bool m_routesDirty = true;
    QByteArray m_firewall;
    bool m_firewallKillSwitch = false;
    NftSession m_nft;
};

} // namespace tunneld
