#pragma once

#include "commands.h"
#include "config.h"

#include <QByteArray>
#include <QString>

// Addresses, routes and policy rules of the tunnel, as `ip -batch` texts.
//
// Split tunnel: one route per AllowedIPs prefix on the interface.
// Full tunnel (a peer allows 0.0.0.0/0 or ::/0), per family, the way
// wg-quick does it: WireGuard marks its own UDP packets with the fwmark;
//   rule 31000: lookup main suppress_prefixlength 0  (local networks stay reachable)
//   rule 31001: not fwmark → lookup table 51820      (everything else)
//   table 51820: default dev IFACE, plus "unreachable default" with the
//                largest metric, so traffic is blocked, not leaked in clear,
//                while the interface is gone.
// Every rule, route and table is removed by exact match, so a sweep never
// touches anything that is not the helper's.

namespace tunneld {

struct RoutingIds {
    QString ifname = QStringLiteral("veldra");
    quint32 table = 51820; // also the fwmark
    int priority = 31000;  // suppress rule; the fwmark rule is priority + 1
};

// The `ip -batch` text for a family-agnostic `ip` (IPv4 rules included).
QByteArray bringUpBatch(const TunnelConfig &config, const RoutingIds &ids);
// The IPv6 rules, for `ip -6 -batch` (empty without an IPv6 full tunnel).
QByteArray bringUpRules6Batch(const TunnelConfig &config, const RoutingIds &ids);
// Removes the rules and the table of one family (for `ip -4/-6 -force -batch`).
// Without `keepBlock` the unreachable fallback goes too.
QByteArray sweepBatch(bool v6, const RoutingIds &ids, bool keepBlock);

// The firewall table "inet IFACE" that keeps replies of a full tunnel from
// being dropped by strict reverse-path filtering (mark copied to conntrack
// and back), plus a guard against packets for the tunnel address arriving on
// other interfaces.
QByteArray nftRuleset(const TunnelConfig &config, const RoutingIds &ids);

class Routing {
public:
    Routing(const Commands &cmds, RoutingIds ids) : m_cmds(cmds), m_ids(std::move(ids)) {}

    // Brings the routing up; on failure returns the reason (the caller sweeps).
    std::optional<QString> bringUp(const TunnelConfig &config);
    // Removes rules, table and firewall table (see `keepBlock` above). Never fails.
    void sweep(bool keepBlock);
    bool linkExists() const;
    void deleteLink();
    const RoutingIds &ids() const { return m_ids; }

private:
    const Commands &m_cmds;
    RoutingIds m_ids;
};

} // namespace tunneld
