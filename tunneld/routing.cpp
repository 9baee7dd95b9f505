#include "routing.h"

#include "netlink.h"

#include <QFile>
#include <QRegularExpression>

#include <net/if.h>
#include <sys/socket.h>

namespace tunneld {

namespace {
QByteArray num(qint64 v) {
    return QByteArray::number(v);
}

void writeSysctl(const char *path, const QByteArray &value) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::WriteOnly) || f.write(value) != value.size()) qWarning("could not write %s", path);
}

bool hasSplit(const TunnelConfig &config, bool v6) {
    for (const Cidr &r : config.splitRoutes())
        if (r.v6 == v6) return true;
    return false;
}

QByteArray rulesFor(bool killSwitch, bool split, const RoutingIds &ids) {
    const QByteArray table = num(ids.table);
    QByteArray b;
    if (killSwitch || split)
        b += "rule add not fwmark " + table + " table " + table + " priority " + num(ids.priority + 1) + '\n';
    return b;
}

QByteArray addressSet(const QStringList &addresses, bool v6) {
    QStringList picked;
    for (const QString &a : addresses)
        if (a.contains(QLatin1Char(':')) == v6) picked.append(a);
    return picked.isEmpty() ? QByteArray() : "{ " + picked.join(QStringLiteral(", ")).toLatin1() + " }";
}
} // namespace

QByteArray bringUpBatch(const TunnelConfig &config, const RoutingIds &ids, bool killSwitch) {
    const QByteArray dev = ids.ifname.toLatin1();
    const QByteArray table = num(ids.table);
    QByteArray b;
    for (const Cidr &a : config.addresses)
        // noprefixroute: the kernel would put the address's prefix into the
        // main table; the tunnel's prefixes are routed in table 51820 only.
        b += "address add " + a.text().toLatin1() + " dev " + dev + (a.v6 ? " nodad" : "") +
             " noprefixroute\n";
    b += "link set dev " + dev + " mtu " + num(config.mtu) + " up\n";
    for (const Cidr &r : config.splitRoutes())
        b += "route add " + r.text().toLatin1() + " dev " + dev + " table " + table + '\n';
    for (bool v6 : {false, true}) {
        const QByteArray any = v6 ? "::/0" : "0.0.0.0/0";
        if (v6 ? config.fullTunnel6() : config.fullTunnel4())
            b += "route add " + any + " dev " + dev + " table " + table + '\n';
        // Both families, whatever the peer allows: an IPv4-only server must
        // not leave IPv6 on the LAN.
        if (killSwitch) b += "route add unreachable " + any + " metric 4294967295 table " + table + '\n';
    }
    return b + rulesFor(killSwitch, hasSplit(config, false), ids);
}

QByteArray bringUpRules6Batch(const TunnelConfig &config, const RoutingIds &ids, bool killSwitch) {
    return rulesFor(killSwitch, hasSplit(config, true), ids);
}

QByteArray blockBatch(bool v6, const RoutingIds &ids, const QStringList &backend) {
    const QByteArray any = v6 ? "::/0" : "0.0.0.0/0";
    QByteArray b = "route replace unreachable " + any + " metric 4294967295 table " + num(ids.table) + '\n' +
                   rulesFor(true, false, ids);
    for (const QString &a : backend)
        if (a.contains(QLatin1Char(':')) == v6)
            b += "rule add to " + a.toLatin1() + " table main priority " + num(ids.priority - 1) + '\n';
    return b;
}

QByteArray sweepBatch(const RoutingIds &ids) {
    const QByteArray table = num(ids.table);
    QByteArray b;
    // Rules can be doubled by an earlier crash in the middle of a bring-up: remove a few of each.
    for (int i = 0; i < 3; ++i) {
        b += "rule del not fwmark " + table + " table " + table + " priority " + num(ids.priority + 1) + '\n';
        b += "rule del table main suppress_prefixlength 0 priority " + num(ids.priority) + '\n';
    }
    for (int i = 0; i < 8; ++i)
        b += "rule del table main priority " + num(ids.priority - 1) + '\n';
    // "flush" leaves IPv6 unreachable routes alone: those go by name.
    b += "route del unreachable default metric 4294967295 table " + table + '\n';
    b += QByteArray("route flush table ") + table + '\n';
    return b;
}

QByteArray firewallScript(const FirewallPlan &plan, const RoutingIds &ids) {
    const QByteArray dev = '"' + ids.ifname.toLatin1() + '"';
    const QByteArray mark = num(ids.table);
    const QByteArray name = "inet " + ids.ifname.toLatin1();
    QByteArray guard;
    for (const Cidr &a : plan.guardAddresses)
        guard += "    iifname != " + dev + (a.v6 ? " ip6" : " ip") + " daddr " + a.address.toLatin1() +
                 " fib saddr type != local drop\n";
    QByteArray out;
    if (plan.killSwitch) {
        out = "  chain out {\n    type filter hook output priority filter; policy drop;\n"
              "    oifname \"lo\" accept\n"
              "    meta mark " +
              mark + " accept\n";
        const QByteArray dns4 = addressSet(plan.dns, false), dns6 = addressSet(plan.dns, true);
        if (!dns4.isEmpty())
            out += "    meta l4proto { tcp, udp } th dport 53 oifname " + dev + " ip daddr " + dns4 +
                   " accept\n";
        if (!dns6.isEmpty())
            out += "    meta l4proto { tcp, udp } th dport 53 oifname " + dev + " ip6 daddr " + dns6 +
                   " accept\n";
        out += plan.dns.isEmpty() ? "    meta l4proto { tcp, udp } th dport 53 oifname != " + dev + " drop\n"
                                  : QByteArray("    meta l4proto { tcp, udp } th dport 53 drop\n");
        out +=
            "    oifname " + dev +
            " accept\n"
            "    udp sport 68 udp dport 67 accept\n"
            "    udp sport 546 udp dport 547 accept\n"
            "    icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, "
            "nd-redirect } accept\n";
        // While blocked: what the client needs to fetch a new configuration
        // (TCP to its back end's port), nothing more.
        if (plan.backendPort > 0 && plan.backendPort < 65536) {
            const QByteArray be4 = addressSet(plan.backend, false), be6 = addressSet(plan.backend, true);
            const QByteArray port = num(plan.backendPort);
            if (!be4.isEmpty()) out += "    ip daddr " + be4 + " tcp dport " + port + " accept\n";
            if (!be6.isEmpty()) out += "    ip6 daddr " + be6 + " tcp dport " + port + " accept\n";
        }
        out += "  }\n";
        // Forwarded traffic goes through the tunnel or nowhere, whatever the
        // routes say; from the tunnel only the replies come back in.
        out += "  chain routed {\n    type filter hook forward priority filter; policy drop;\n"
               "    oifname " +
               dev +
               " accept\n"
               "    iifname " +
               dev + " ct state established,related accept\n  }\n";
    }
    // The marks of WireGuard's own packets (UDP) and of the helper's direct
    // probe (TCP) are kept in conntrack, so that their replies carry the mark
    // too and pass strict reverse-path filtering on the direct path.
    // Declaring the table first makes the delete succeed on a clean machine;
    // the whole script is one transaction, so the old table is never missing.
    return "table " + name + " {}\ndelete table " + name + "\ntable " + name +
           " {\n"
           "  chain guard {\n    type filter hook prerouting priority raw; policy accept;\n" +
           guard +
           "  }\n"
           "  chain mark_in {\n    type filter hook prerouting priority mangle; policy accept;\n"
           "    meta l4proto { tcp, udp } meta mark set ct mark\n  }\n"
           "  chain mark_out {\n    type filter hook postrouting priority mangle; policy accept;\n"
           "    meta l4proto { tcp, udp } meta mark " +
           mark + " ct mark set meta mark\n  }\n" + out + "}\n";
}

std::optional<QString> Routing::bringUp(const TunnelConfig &config, bool killSwitch) {
    if (m_routesDirty) sweepRoutes();
    m_routesDirty = true;
    if (auto err = netlink::runBatch(AF_UNSPEC, bringUpBatch(config, m_ids, killSwitch)))
        return QStringLiteral("addresses, routes: %1").arg(*err);
    const QByteArray rules6 = bringUpRules6Batch(config, m_ids, killSwitch);
    if (!rules6.isEmpty()) {
        if (auto err = netlink::runBatch(AF_INET6, rules6)) return QStringLiteral("IPv6 rules: %1").arg(*err);
    }
    // Replies to WireGuard's marked packets carry the mark back (restored from
    // conntrack) only when the kernel may use it for the source check.
    writeSysctl("/proc/sys/net/ipv4/conf/all/src_valid_mark", "1");
    return std::nullopt;
}

void Routing::installBlock(const QStringList &backend) {
    sweepRoutes();
    m_routesDirty = true;
    for (bool v6 : {false, true}) {
        if (auto err = netlink::runBatch(v6 ? AF_INET6 : AF_INET, blockBatch(v6, m_ids, backend)))
            qWarning("block routing (%s) incomplete: %s", v6 ? "IPv6" : "IPv4", qPrintable(*err));
    }
}

std::optional<QString> Routing::applyFirewall(const FirewallPlan &plan) {
    const QByteArray script = firewallScript(plan, m_ids);
    // An unchanged script is loaded again only when its table has gone.
    if (script == m_firewall && !firewallMissing()) return std::nullopt;
    m_firewall.clear();
    if (auto err = m_nft.run(script)) return err;
    m_firewall = script;
    m_firewallKillSwitch = plan.killSwitch;
    return std::nullopt;
}

bool Routing::firewallMissing() {
    if (m_firewall.isEmpty()) return false;
    const QByteArray table = "inet " + m_ids.ifname.toLatin1();
    // The kill switch's chain is what matters; a table without it blocks nothing.
    return !m_nft.list(m_firewallKillSwitch ? "list chain " + table + " out\n"
                                            : "list table " + table + '\n');
}

std::optional<QString> Routing::reloadFirewall() {
    if (m_firewall.isEmpty()) return std::nullopt;
    return m_nft.run(m_firewall);
}

std::optional<FirewallLeftover> Routing::leftoverKillSwitch() {
    const auto listing = m_nft.list("list chain inet " + m_ids.ifname.toLatin1() + " out\n");
    if (!listing) return std::nullopt;
    return parseFirewallLeftover(*listing);
}

FirewallLeftover parseFirewallLeftover(const QByteArray &listing) {
    // "ip daddr { 192.0.2.90, 192.0.2.91 } tcp dport 443 accept", or without
    // braces for one address, as nft lists what firewallScript() wrote.
    static const QRegularExpression re(
        QStringLiteral(R"(\bip6? daddr (\{[^}]*\}|\S+) tcp dport (\d+) accept)"));
    FirewallLeftover found;
    auto it = re.globalMatch(QString::fromLatin1(listing));
    while (it.hasNext()) {
        const auto m = it.next();
        QString set = m.captured(1);
        set.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
        for (const QString &a : set.split(QLatin1Char(','), Qt::SkipEmptyParts))
            found.backend.append(a.trimmed());
        found.backendPort = m.captured(2).toInt();
    }
    return found;
}

void Routing::prepareFirewall() {
    FirewallPlan plan;
    plan.killSwitch = true;
    plan.guardAddresses = {*Cidr::parse(QStringLiteral("10.0.0.2/32")),
                           *Cidr::parse(QStringLiteral("fd00::2/128"))};
    plan.dns = {QStringLiteral("10.0.0.1"), QStringLiteral("fd00::1")};
    plan.backend = {QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::1")};
    plan.backendPort = 443;
    if (auto err = m_nft.check(firewallScript(plan, m_ids)))
        qWarning("the firewall cannot be loaded here: %s", qPrintable(*err));
}

void Routing::removeFirewall() {
    m_firewall.clear();
    m_firewallKillSwitch = false;
    const QByteArray name = "inet " + m_ids.ifname.toLatin1();
    if (auto err = m_nft.run("table " + name + " {}\ndelete table " + name + '\n'))
        qWarning("could not remove the firewall table: %s", qPrintable(*err));
}

std::optional<QString> Routing::missingRouting(const TunnelConfig *config, bool killSwitch, bool blocked,
                                               unsigned ifindex) const {
    for (bool v6 : {false, true}) {
        const char *family = v6 ? "IPv6" : "IPv4";
        const auto state = netlink::readRouting(v6 ? AF_INET6 : AF_INET, m_ids.table,
                                                static_cast<quint32>(m_ids.priority + 1), ifindex);
        if (!state) return std::nullopt; // unreadable: the next announcement looks again
        const bool split = config && hasSplit(*config, v6);
        if ((blocked || killSwitch || split) && !state->markRule)
            return QStringLiteral("the %1 rule of table %2").arg(QLatin1String(family)).arg(m_ids.table);
        if ((blocked || killSwitch) && !state->unreachableDefault)
            return QStringLiteral("the %1 unreachable fallback").arg(QLatin1String(family));
        if (blocked || !config) continue;
        int routes = 0;
        for (const Cidr &r : config->splitRoutes())
            routes += r.v6 == v6;
        if (v6 ? config->fullTunnel6() : config->fullTunnel4()) ++routes;
        if (state->deviceRoutes < routes)
            return QStringLiteral("%1 of the tunnel's %2 routes")
                .arg(routes - state->deviceRoutes)
                .arg(QLatin1String(family));
    }
    return std::nullopt;
}

void Routing::sweepRoutes() {
    for (bool v6 : {false, true})
        netlink::runBatch(v6 ? AF_INET6 : AF_INET, sweepBatch(m_ids), true);
    m_routesDirty = false;
}

bool Routing::linkExists() const {
    return if_nametoindex(m_ids.ifname.toLatin1().constData()) != 0;
}

void Routing::deleteLink() {
    if (linkExists()) netlink::deleteLink(m_ids.ifname);
}

} // namespace tunneld
